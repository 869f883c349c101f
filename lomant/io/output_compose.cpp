// Message composition: the five message entry points, the placeholder search and the
// editing of numbers into placeholders.
//
// Descriptors that the search accepts but that say less than a full descriptor are read so:
// a missing width gives the editing's own default (I12, O12, Z12, L2; F, E, ES and G in 24
// columns with 15 digits); missing digits are 0 (F8 is F8.0); an S after a letter other
// than E is ignored (IS5 is I5); a second point and what follows it are ignored. Widths and
// digit counts are cut to the length of the work text (a larger field cannot fit the line).
// A placeholder that asks for more values than its array holds, or whose array was not
// passed, gets a field of asterisks for each missing value; in the single-value routines a
// letter that does not suit the value gives asterisks too, and a repeat count is ignored.
// A level outside -2..10 writes nothing and calls no hook.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "lomant/interfaces/parallel_mod.hpp"
#include "lomant/io/output_mod.hpp"
#include "lomant/misc/utilities_mod.hpp"
#include "lomant/string/str_upcase.hpp"
#include "runtime/edit.hpp"
#include "runtime/text.hpp"

namespace output_mod {
namespace {

constexpr std::size_t single_fmt_len = 20;  // descriptor work text of the single-value routines
constexpr std::size_t lines_fmt_len = 40;   // ... and of the line routines
constexpr std::size_t compose_extra = 100;  // a composed line is this much longer than its line

constexpr std::string_view placeholder_chars = "0123456789EFGIOLZS.";
constexpr std::string_view letters = "EFGILOZ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits read as a decimal number, saturating at the largest 32-bit integer.
std::int32_t read_number(std::string_view digits) {
    std::int64_t v = 0;
    for (char c : digits)
        v = std::min<std::int64_t>(v * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(v);
}

// The repeat count of an upper-cased candidate, or -1 when the candidate is no placeholder.
std::int32_t judge_candidate(std::string_view cand) {
    if (cand.find_first_not_of(placeholder_chars) != std::string_view::npos) return -1;
    const std::size_t k = cand.find_first_not_of("0123456789");
    if (k == std::string_view::npos || letters.find(cand[k]) == std::string_view::npos) return -1;
    if (k + 1 < cand.size()) {
        const char next = cand[k + 1];
        if (!is_digit(next) && next != '.' && next != 'S') return -1;
        if (cand.substr(k + 2).find_first_not_of("0123456789.") != std::string_view::npos) return -1;
    }
    return k == 0 ? 1 : read_number(cand.substr(0, k));
}

struct descriptor {
    char letter = 'I';
    bool es = false;       // ESw.d
    std::optional<int> w;  // none: no width given
    int d = 0;
    bool has_d = false;  // for I, O and Z: .m given
};

// Reads an accepted placeholder text (upper case); widths and digits are cut to `limit`.
descriptor parse_descriptor(std::string_view text, int limit) {
    descriptor f;
    std::size_t k = text.find_first_not_of("0123456789");
    f.letter = text[k++];
    if (k < text.size() && text[k] == 'S') {
        f.es = f.letter == 'E';
        ++k;
    }
    const std::string_view rest = text.substr(k);
    const std::size_t point = rest.find('.');
    const std::string_view w_digits = rest.substr(0, point);
    std::string_view d_digits;
    if (point != std::string_view::npos) {
        d_digits = rest.substr(point + 1);
        d_digits = d_digits.substr(0, d_digits.find('.'));
    }
    f.has_d = !d_digits.empty();
    f.d = f.has_d ? std::min(read_number(d_digits), limit) : 0;
    if (!w_digits.empty()) f.w = std::min(read_number(w_digits), limit);
    return f;
}

void edit_missing(std::string& out, const descriptor& f) {
    out.append(static_cast<std::size_t>(std::max(f.w.value_or(1), 1)), '*');
}

void edit_value(std::string& out, const descriptor& f, double v) {
    switch (f.letter) {
        case 'F': rt::edit_f(out, v, f.w, f.d); return;
        case 'E': f.es ? rt::edit_es(out, v, f.w, f.d) : rt::edit_e(out, v, f.w, f.d); return;
        case 'G': rt::edit_g(out, v, f.w, f.d); return;
        default: edit_missing(out, f);
    }
}

void edit_value(std::string& out, const descriptor& f, std::int32_t v) {
    const std::optional<int> m = f.has_d ? std::optional<int>(f.d) : std::nullopt;
    switch (f.letter) {
        case 'I': rt::edit_i(out, v, f.w, m); return;
        case 'O': rt::edit_o(out, v, f.w, m); return;
        case 'Z': rt::edit_z(out, v, f.w, m); return;
        default: edit_missing(out, f);
    }
}

void edit_value(std::string& out, const descriptor& f, rt::logical v) {
    if (f.letter == 'L')
        rt::edit_l(out, v, f.w);
    else
        edit_missing(out, f);
}

// Appends values first+1 .. first+n of `array` (asterisks past its end or when it is
// absent), stopping once `out` reaches `limit` characters: the rest would be cut.
template <class T>
void edit_values(std::string& out, const descriptor& f, const std::optional<std::span<const T>>& array,
                 std::int32_t first, std::int32_t n, std::size_t limit) {
    for (std::int64_t k = 0; k < n && out.size() < limit; ++k) {
        const std::int64_t at = std::int64_t{first} + k;
        if (array && at >= 0 && at < static_cast<std::int64_t>(array->size()))
            edit_value(out, f, (*array)[static_cast<std::size_t>(at)]);
        else
            edit_missing(out, f);
    }
}

void advance(std::int32_t& counter, std::int32_t n) {
    counter = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{counter} + n, std::numeric_limits<std::int32_t>::max()));
}

// Frame of every message: false when nothing at all is written.
bool message_wanted(std::int32_t level) {
    return parallel_mod::global_rank == 0 && level != msg_no_output && level_table<int>::in_range(level);
}

void end_message(std::int32_t level) {
    if (out_io_direct.print_and_capture[level].is_true() &&
        rt::text_equal(out_io_com.capture_state, "UNBUFFERED"))
        capture_hooks.end();
}

rt::logical indent_of(std::optional<rt::logical> insert_tag_line) {
    return utilities_mod::logic_option(true, insert_tag_line);
}

// Body of the single-value routines: the value into the first placeholder of `line`.
template <class T>
void write_single(std::int32_t level, std::string_view routine_name, std::string_view line, T value,
                  std::optional<rt::logical> insert_tag_line) {
    if (!message_wanted(level)) return;
    header_io(level, routine_name, insert_tag_line);
    std::int32_t n_prefix = 1, ix1 = 0, ix2 = 0;
    std::string fmt(single_fmt_len, ' ');
    rt::logical found;
    find_format(line, n_prefix, fmt, ix1, ix2, found);
    if (!found.is_true()) {
        out_io_line_out(line, level, indent_of(insert_tag_line));
    } else {
        const std::size_t len = line.size() + compose_extra;
        std::string composed(line.substr(0, static_cast<std::size_t>(ix1)));
        edit_value(composed, parse_descriptor(rt::trim(fmt), static_cast<int>(len)), value);
        if (static_cast<std::size_t>(ix2) <= line.size())
            composed += rt::trim(line.substr(static_cast<std::size_t>(ix2) - 1));
        out_io_line_out(rt::fit(composed, len), level, indent_of(insert_tag_line));
    }
    end_message(level);
}

struct number_arrays {
    std::optional<r_span> r_array;
    std::optional<i_span> i_array;
    std::optional<l_span> l_array;
    std::optional<rt::logical> insert_tag_line;
};

// Body of the line routines: `count` lines taken from `line_at`, one message.
template <class LineAt>
void write_lines(std::int32_t level, std::string_view routine_name, std::size_t count, LineAt line_at,
                 const number_arrays& a) {
    if (!message_wanted(level)) return;
    header_io(level, routine_name, a.insert_tag_line);
    std::int32_t nr = 0, ni = 0, nl = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::optional<std::string_view> line = line_at(k);
        if (line)
            insert_numbers(level, nr, ni, nl, *line, a.r_array, a.i_array, a.l_array, a.insert_tag_line);
    }
    end_message(level);
}

}  // namespace

void find_format(std::string_view line, std::int32_t& n_prefix, std::string& fmt, std::int32_t& ix1,
                 std::int32_t& ix2, rt::logical& found, char* descrip) {
    found = false;
    const std::size_t length = line.size();
    std::size_t from = 0;  // next opening backslash at this index or later
    for (;;) {
        const std::size_t i1 = line.find('\\', from);
        if (i1 == std::string_view::npos || i1 + 2 >= length) return;  // no room for text and a closing one
        const std::size_t i2 = line.find('\\', i1 + 1);
        if (i2 == std::string_view::npos) return;
        from = i1 + 1;  // a rejected candidate's closing backslash may open the next one
        if (i2 == i1 + 1) continue;
        const std::string_view cand = line.substr(i1 + 1, i2 - i1 - 1);
        rt::place(fmt, cand);
        str_upcase(fmt, fmt);
        // A candidate longer than the work text is not looked at further: it stays text.
        if (cand.size() > fmt.size()) continue;
        const std::string_view upper = std::string_view(fmt).substr(0, cand.size());
        const std::int32_t repeat = judge_candidate(upper);
        if (repeat < 0) continue;
        ix1 = static_cast<std::int32_t>(i1);      // position (from 1) before the opening backslash
        ix2 = static_cast<std::int32_t>(i2 + 2);  // position (from 1) after the closing backslash
        n_prefix = repeat;
        found = true;
        if (descrip != nullptr) *descrip = upper[upper.find_first_not_of("0123456789")];
        return;
    }
}

void insert_numbers(std::int32_t level, std::int32_t& nr, std::int32_t& ni, std::int32_t& nl,
                    std::string_view line_in, std::optional<r_span> r_array, std::optional<i_span> i_array,
                    std::optional<l_span> l_array, std::optional<rt::logical> insert_tag_line) {
    const std::size_t len = line_in.size() + compose_extra;
    std::string work = rt::fit(line_in, len);
    if (r_array || i_array || l_array) {
        std::string fmt(lines_fmt_len, ' ');
        for (;;) {
            std::int32_t n = 1, ix1 = 0, ix2 = 0;
            rt::logical found;
            char letter = ' ';
            find_format(work, n, fmt, ix1, ix2, found, &letter);
            if (!found.is_true()) break;
            const std::size_t t = rt::trim(work).size();
            const descriptor f = parse_descriptor(rt::trim(fmt), static_cast<int>(len));
            std::string composed(work, 0, static_cast<std::size_t>(ix1));
            switch (letter) {
                case 'E':
                case 'F':
                case 'G':
                    edit_values(composed, f, r_array, nr, n, len);
                    advance(nr, n);
                    break;
                case 'L':
                    edit_values(composed, f, l_array, nl, n, len);
                    advance(nl, n);
                    break;
                default:  // I, O and Z
                    edit_values(composed, f, i_array, ni, n, len);
                    advance(ni, n);
            }
            const std::size_t after = static_cast<std::size_t>(ix2) - 1;
            if (after < t) composed.append(work, after, t - after);
            work = rt::fit(composed, len);
        }
    }
    out_io_line_out(work, level, indent_of(insert_tag_line));
}

void out_io_real(std::int32_t level, std::string_view routine_name, std::string_view line, double r_num,
                 std::optional<rt::logical> insert_tag_line) {
    write_single(level, routine_name, line, r_num, insert_tag_line);
}

void out_io_int(std::int32_t level, std::string_view routine_name, std::string_view line, std::int32_t i_num,
                std::optional<rt::logical> insert_tag_line) {
    write_single(level, routine_name, line, i_num, insert_tag_line);
}

void out_io_logical(std::int32_t level, std::string_view routine_name, std::string_view line,
                    rt::logical l_num, std::optional<rt::logical> insert_tag_line) {
    write_single(level, routine_name, line, l_num, insert_tag_line);
}

void out_io_line12(std::int32_t level, std::string_view routine_name, std::string_view line1,
                   const line12_options& o) {
    const std::optional<std::string_view> lines[] = {line1,   o.line2, o.line3, o.line4,  o.line5,  o.line6,
                                                     o.line7, o.line8, o.line9, o.line10, o.line11, o.line12};
    write_lines(level, routine_name, std::size(lines), [&](std::size_t k) { return lines[k]; },
                {o.r_array, o.i_array, o.l_array, o.insert_tag_line});
}

void out_io_lines(std::int32_t level, std::string_view routine_name, std::span<const std::string> lines,
                  const lines_options& o) {
    write_lines(level, routine_name, lines.size(),
                [&](std::size_t k) { return std::optional<std::string_view>(lines[k]); },
                {o.r_array, o.i_array, o.l_array, o.insert_tag_line});
}

}  // namespace output_mod
