#pragma once
// Message output: levels, routing, capture and the message entry points.
//
// A message is an optional header line naming the level and the reporting routine, then its
// own lines. Each line goes, in this order, to the level's file unit (when one is routed), to
// standard output (when printing is on) and to the capture (buffer or hooks). Placeholders
// such as \F8.3\ or \3I5\ in a line are filled from the numbers passed with the message.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lomant/misc/re_allocate_mod.hpp"
#include "runtime/logical.hpp"

namespace output_mod {

inline constexpr std::int32_t msg_no_output = -2;
inline constexpr std::int32_t msg_blank = -1;
inline constexpr std::int32_t msg_info = 0;
inline constexpr std::int32_t msg_dated_info = 1;
inline constexpr std::int32_t msg_success = 2;
inline constexpr std::int32_t msg_warning = 3;
inline constexpr std::int32_t msg_untagged4 = 4;
inline constexpr std::int32_t msg_dated_warning = 5;
inline constexpr std::int32_t msg_untagged6 = 6;
inline constexpr std::int32_t msg_error = 7;
inline constexpr std::int32_t msg_fatal = 8;
inline constexpr std::int32_t msg_abort = 9;
inline constexpr std::int32_t msg_message = 10;

inline constexpr std::int32_t min_table_level = msg_blank;
inline constexpr std::int32_t max_table_level = msg_message;

// Length of every line of the capture buffer.
inline constexpr std::size_t buffer_line_len = 300;

// One value per level -1..10, indexed by the level itself.
template <class T>
struct level_table {
    std::array<T, max_table_level - min_table_level + 1> values{};

    static constexpr bool in_range(std::int32_t level) {
        return level >= min_table_level && level <= max_table_level;
    }
    constexpr T& operator[](std::int32_t level) {
        return values[static_cast<std::size_t>(level - min_table_level)];
    }
    constexpr const T& operator[](std::int32_t level) const {
        return values[static_cast<std::size_t>(level - min_table_level)];
    }
    static constexpr level_table filled(T v) {
        level_table t;
        t.values.fill(v);
        return t;
    }
};

// The routing table.
struct out_io_output_direct_struct {
    // Lets the level's lines reach standard output (with print_on) and the capture.
    level_table<rt::logical> print_and_capture = level_table<rt::logical>::filled(true);
    // Unit to which every line of the level is copied; negative: no copy.
    level_table<std::int32_t> file_unit = level_table<std::int32_t>::filled(-1);
};

// The state of the output.
struct out_io_mod_com_struct {
    // Blanks before each indented line, cut from 40 blanks (so at most 40).
    level_table<std::int32_t> indent_num = [] {
        auto t = level_table<std::int32_t>::filled(4);
        t[msg_blank] = 0;
        return t;
    }();
    rt::logical print_on{true};
    rt::logical capture_lines_null_terminated{true};
    std::int32_t n_buffer_lines = 0;
    // Captured lines 1..n_buffer_lines; unallocated until the first buffered line.
    re_allocate_mod::string_array buffer{buffer_line_len};
    // "OFF", "BUFFERED" or "UNBUFFERED", in 16 characters.
    std::string capture_state = std::string("OFF").append(13, ' ');
};

extern out_io_output_direct_struct out_io_direct;
extern out_io_mod_com_struct out_io_com;

// The capture hooks that the output calls while the capture is "UNBUFFERED". They point at
// out_io_called, out_io_line and out_io_end; a program may point them at its own routines.
struct capture_hook_table {
    void (*called)(std::int32_t level, std::string_view routine_name);
    void (*line)(std::string_view line);
    void (*end)();
};
extern capture_hook_table capture_hooks;
// The hooks of the library, for restoring `capture_hooks`.
capture_hook_table library_capture_hooks();

// ---- writing one message's parts (no rank or level -2 test here) ----

// The header line of a message; levels -1, 4 and 6 have none. Calls the `called` hook first
// when the capture is "UNBUFFERED".
void header_io(std::int32_t level, std::string_view routine_name,
               std::optional<rt::logical> insert_tag_line = std::nullopt);

// One line to the sinks of its level, indented (by default) by the level's indent_num.
void out_io_line_out(std::string_view line, std::int32_t level,
                     std::optional<rt::logical> indent = std::nullopt);

// ---- routing, printing and capture ----

// `get` receives the table as it was; then `set` replaces it; then each level of
// min_level..max_level (default -1..10) takes the given print_and_capture and file_unit.
void output_direct(std::optional<std::int32_t> file_unit = std::nullopt,
                   std::optional<rt::logical> print_and_capture = std::nullopt,
                   std::optional<std::int32_t> min_level = std::nullopt,
                   std::optional<std::int32_t> max_level = std::nullopt,
                   const out_io_output_direct_struct* set = nullptr,
                   out_io_output_direct_struct* get = nullptr);

// Printing switch, capture state ("OFF", "BUFFERED", "UNBUFFERED") and null termination of
// captured lines. Another capture state is a fatal error (err_exit when exit_on_error).
void out_io_print_and_capture_setup(std::optional<rt::logical> print_on = std::nullopt,
                                    std::optional<std::string_view> capture_state = std::nullopt,
                                    std::optional<rt::logical> capture_add_null = std::nullopt);

// The buffer's line count becomes 0; its storage stays.
void out_io_buffer_reset();
std::int32_t out_io_buffer_num_lines();
// Line ix_line of the buffer, 300 characters; "Garbage!" padded to 300 outside 1..n_lines.
std::string out_io_buffer_get_line(std::int32_t ix_line);

// ---- the message entry points ----

using r_span = std::span<const double>;
using i_span = std::span<const std::int32_t>;
using l_span = std::span<const rt::logical>;

// One line and one value, written into the line's first placeholder.
void out_io_real(std::int32_t level, std::string_view routine_name, std::string_view line, double r_num,
                 std::optional<rt::logical> insert_tag_line = std::nullopt);
void out_io_int(std::int32_t level, std::string_view routine_name, std::string_view line, std::int32_t i_num,
                std::optional<rt::logical> insert_tag_line = std::nullopt);
void out_io_logical(std::int32_t level, std::string_view routine_name, std::string_view line,
                    rt::logical l_num, std::optional<rt::logical> insert_tag_line = std::nullopt);

// The optional arguments of out_io_line12, passed by name:
//   out_io_line12(msg_fatal, "lunget", "text", {.line3 = "more", .i_array = values});
struct line12_options {
    // (Default member initialisers keep -Wmissing-field-initializers quiet for named arguments.)
    std::optional<std::string_view> line2{}, line3{}, line4{}, line5{}, line6{}, line7{}, line8{}, line9{},
        line10{}, line11{}, line12{};
    std::optional<r_span> r_array{};
    std::optional<i_span> i_array{};
    std::optional<l_span> l_array{};
    std::optional<rt::logical> insert_tag_line{};
};

void out_io_line12(std::int32_t level, std::string_view routine_name, std::string_view line1,
                   const line12_options& options = {});

// The optional arguments of out_io_lines.
struct lines_options {
    std::optional<r_span> r_array{};
    std::optional<i_span> i_array{};
    std::optional<l_span> l_array{};
    std::optional<rt::logical> insert_tag_line{};
};

// A message of any number of lines (none: the header alone).
void out_io_lines(std::int32_t level, std::string_view routine_name, std::span<const std::string> lines,
                  const lines_options& options = {});

// ---- placeholders ----

// Finds the first placeholder of `line`: a text between backslashes made of an optional
// repeat count, one of the letters E F G I L O Z (any case), then nothing or a digit, point
// or S followed by digits and points. `fmt` (a fixed-length text) receives it upper-cased;
// ix1 is the position (from 1) before the opening backslash, ix2 the one after the closing
// backslash. `found` is set on every call; `descrip` receives the letter when found.
void find_format(std::string_view line, std::int32_t& n_prefix, std::string& fmt, std::int32_t& ix1,
                 std::int32_t& ix2, rt::logical& found, char* descrip = nullptr);

// Fills every placeholder of `line_in` from the arrays (counters nr, ni, nl say how many
// values of each array the message has used) and writes the line with out_io_line_out.
void insert_numbers(std::int32_t level, std::int32_t& nr, std::int32_t& ni, std::int32_t& nl,
                    std::string_view line_in, std::optional<r_span> r_array = std::nullopt,
                    std::optional<i_span> i_array = std::nullopt,
                    std::optional<l_span> l_array = std::nullopt,
                    std::optional<rt::logical> insert_tag_line = std::nullopt);

}  // namespace output_mod
