// Message output: the routing and state records, the header line, the sinks of one line,
// the printing and capture switches and the capture buffer.
//
// Levels outside -1..10 reach no table: header_io and out_io_line_out ignore them, and the
// routing range of output_direct is cut to -1..10. A routed file unit that is not connected
// is passed over without a word. An indent_num above 40 indents by 40.
#include "lomant/io/output_mod.hpp"

#include <algorithm>
#include <limits>

#include "lomant/interfaces/precision_def.hpp"
#include "lomant/io/out_io_called.hpp"
#include "lomant/io/out_io_end.hpp"
#include "lomant/io/out_io_line.hpp"
#include "lomant/misc/err_exit_frame.hpp"
#include "lomant/misc/utilities_mod.hpp"
#include "lomant/string/date_and_time_stamp.hpp"
#include "runtime/free_format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace output_mod {

// The routing table that header_io and out_io_line_out consult for every line; output_direct
// reads, replaces or edits it.
out_io_output_direct_struct out_io_direct;
// State shared by the line writer, the capture setup and the buffer accessors. It is one global,
// so every caller sees the same switches and the same buffer.
out_io_mod_com_struct out_io_com;

// Builds a fresh table pointing at the library's routines, which lets a program that redirected
// capture_hooks put them back.
capture_hook_table library_capture_hooks() { return {&out_io_called, &out_io_line, &out_io_end}; }
capture_hook_table capture_hooks{&out_io_called, &out_io_line, &out_io_end};  // constant-initialised

namespace {

constexpr std::string_view blank = "                                        ";  // 40 blanks
// The indent clamp in out_io_line_out uses blank.size(), so this check keeps substr in range
// whatever indent_num holds.
static_assert(blank.size() == 40);
// First size of the buffer; store_in_buffer doubles it whenever it runs out.
constexpr std::size_t initial_buffer_lines = 20;

bool capture_is(std::string_view state) { return rt::text_equal(out_io_com.capture_state, state); }

// The level's lines go to the hooks instead of the buffer.
bool hooked(std::int32_t level) {
    // Both tests are needed: with print_and_capture off, a level reaches no capture at all, so the
    // called hook must stay quiet too.
    return out_io_direct.print_and_capture[level].is_true() && capture_is("UNBUFFERED");
}

// The dated tags end without a closing bracket; header_io appends the date and "] ".
std::string_view header_tag(std::int32_t level) {
    switch (level) {
        case msg_info: return "[INFO] ";
        case msg_dated_info: return "[INFO ";
        case msg_success: return "[SUCCESS] ";
        case msg_warning: return "[WARNING] ";
        case msg_dated_warning: return "[WARNING | ";
        case msg_error: return "[ERROR | ";
        case msg_fatal: return "[FATAL | ";
        case msg_abort: return "[ABORT | ";
        case msg_message: return "[MESSAGE | ";
        default: return {};
    }
}

bool dated(std::int32_t level) {
    // Levels 1, 5 and 7..10 are dated. Levels above 10 never get here, because header_io stops
    // out-of-range levels first.
    return level == msg_dated_info || level == msg_dated_warning || level >= msg_error;
}

// `text` without trailing blanks, then one NUL, cut after `len` characters.
std::string null_terminated(std::string_view text, std::size_t len) {
    std::string out(rt::trim(text));
    out += '\0';
    return rt::fit(out, len);
}

void store_in_buffer(std::string_view line_out) {
    auto& com = out_io_com;
    // A negative count is treated as 0, so the first stored line always lands at index 1.
    com.n_buffer_lines = std::max(com.n_buffer_lines, 0) + 1;
    if (!com.buffer.allocated()) com.buffer.allocate(1, static_cast<std::int32_t>(initial_buffer_lines));
    // For example, the 21st line grows 20 lines to 42. The product is taken in 64 bits and capped
    // at the int32 maximum so that it cannot overflow. The rebuild keeps the existing lines by
    // position.
    if (com.n_buffer_lines > com.buffer.extent()) {
        const std::int64_t wanted = std::min<std::int64_t>(2 * std::int64_t{com.n_buffer_lines},
                                                           std::numeric_limits<std::int32_t>::max());
        re_allocate_mod::re_allocate_string(com.buffer, static_cast<std::int32_t>(wanted));
    }
    com.buffer.set(com.n_buffer_lines, line_out);
}

}  // namespace

void header_io(std::int32_t level, std::string_view routine_name,
               std::optional<rt::logical> insert_tag_line) {
    // msg_no_output (-2) stops here as well, before even the called hook runs.
    if (!level_table<int>::in_range(level)) return;
    const std::string_view name = rt::trim(routine_name);
    // The hook is called before the tag checks, so it also hears of levels without a tag and of
    // calls with insert_tag_line false.
    if (hooked(level)) {
        std::string hook_name(name);
        if (out_io_com.capture_lines_null_terminated.is_true()) hook_name += '\0';
        capture_hooks.called(level, hook_name);
    }
    if (!utilities_mod::logic_option(true, insert_tag_line).is_true()) return;
    std::string date_time(20, ' ');
    date_and_time_stamp(date_time);
    const std::string_view tag = header_tag(level);
    if (tag.empty()) return;  // levels -1, 4 and 6
    std::string header(tag);
    // For example, level 7 and name "foo" give "[ERROR | " + date + "] foo:", while level 0 gives
    // "[INFO] foo:".
    if (dated(level)) {
        header += rt::trim(date_time);
        header += "] ";
    }
    header += name;
    header += ':';
    // The header goes through the same sinks as the message lines, but never indented.
    out_io_line_out(header, level, false);
}

void out_io_line_out(std::string_view line, std::int32_t level, std::optional<rt::logical> indent) {
    if (!level_table<int>::in_range(level)) return;
    // fit pads the line to len; the 20 extra characters leave room for the indent and the NUL, and
    // text beyond len is cut.
    const std::size_t len = line.size() + 20;
    std::string line_out = rt::fit(line, len);
    if (utilities_mod::logic_option(true, indent).is_true()) {
        const std::int32_t n =
            std::clamp(out_io_com.indent_num[level], 0, static_cast<std::int32_t>(blank.size()));
        std::string indented(blank.substr(0, static_cast<std::size_t>(n)));
        // trim drops only trailing blanks, so leading blanks of the line stay after the indent.
        // For example, indent 4 and "  x" give six blanks then x.
        indented += rt::trim(line_out);
        line_out = rt::fit(indented, len);
    }

    // The file copy comes before the print_and_capture test, so a level switched off there still
    // reaches its routed unit.
    const std::int32_t unit = out_io_direct.file_unit[level];
    if (unit >= 0 && rt::is_connected(unit)) rt::write_record(unit, rt::trim(line_out));

    if (!out_io_direct.print_and_capture[level].is_true()) return;
    // Turning print_on off silences standard output only; capture continues.
    if (out_io_com.print_on.is_true()) rt::write_record(rt::unit_stdout, rt::trim(line_out));

    const bool add_null = out_io_com.capture_lines_null_terminated.is_true();
    // Any other capture_state, "OFF" included, captures nothing. The buffer keeps the padded line,
    // while the hook gets it trimmed, with the NUL as its last character when add_null is set.
    if (capture_is("BUFFERED")) {
        if (add_null) line_out = null_terminated(line_out, len);
        store_in_buffer(line_out);
    } else if (capture_is("UNBUFFERED")) {
        if (add_null) line_out = null_terminated(line_out, len);
        capture_hooks.line(rt::trim(line_out));
    }
}

void output_direct(std::optional<std::int32_t> file_unit, std::optional<rt::logical> print_and_capture,
                   std::optional<std::int32_t> min_level, std::optional<std::int32_t> max_level,
                   const out_io_output_direct_struct* set, out_io_output_direct_struct* get) {
    // get is filled before set is applied, so one call can swap in a new table and receive the old
    // one.
    if (get != nullptr) *get = out_io_direct;
    if (set != nullptr) out_io_direct = *set;
    // The range is clamped to the table. For example, min_level -5 and max_level 20 cover -1..10,
    // and min above max changes no level.
    const std::int32_t first =
        std::max(utilities_mod::integer_option(min_table_level, min_level), min_table_level);
    const std::int32_t last =
        std::min(utilities_mod::integer_option(max_table_level, max_level), max_table_level);
    for (std::int32_t level = first; level <= last; ++level) {
        // Only the fields that are given change; a call with neither only does get and set.
        if (print_and_capture) out_io_direct.print_and_capture[level] = *print_and_capture;
        if (file_unit) out_io_direct.file_unit[level] = *file_unit;
    }
}

void out_io_print_and_capture_setup(std::optional<rt::logical> print_on,
                                    std::optional<std::string_view> capture_state,
                                    std::optional<rt::logical> capture_add_null) {
    if (print_on) out_io_com.print_on = *print_on;
    if (capture_add_null) out_io_com.capture_lines_null_terminated = *capture_add_null;
    // An invalid state leaves capture_state unchanged, and without exit_on_error the call simply
    // returns after the printed line.
    if (!capture_state) return;
    const std::string_view state = *capture_state;
    if (rt::text_equal(state, "OFF") || rt::text_equal(state, "BUFFERED") ||
        rt::text_equal(state, "UNBUFFERED")) {
        rt::place(out_io_com.capture_state, state);
        return;
    }
    rt::print("OUT_IO_PRINT_AND_CAPTURE_SETUP: SHOULD NOT BE HERE!");
    if (precision_def::global_com.exit_on_error.is_true()) {
        err_exit_begin();  // err_exit without a message (err_exit itself stands above this module)
        err_exit_finish();
    }
}

void out_io_buffer_reset() { out_io_com.n_buffer_lines = 0; }

std::int32_t out_io_buffer_num_lines() { return out_io_com.n_buffer_lines; }

std::string out_io_buffer_get_line(std::int32_t ix_line) {
    const auto& com = out_io_com;
    // The line must be within both the count and the allocation. For example, after
    // out_io_buffer_reset, index 1 gives "Garbage!" even though the old text is still stored.
    if (ix_line >= 1 && ix_line <= com.n_buffer_lines && com.buffer.allocated() &&
        ix_line <= com.buffer.extent())
        return std::string(com.buffer(ix_line));
    return rt::fit("Garbage!", buffer_line_len);
}

}  // namespace output_mod
