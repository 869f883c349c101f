// Free-format output lines.
//
// Line building: the first item opens the line with one blank. A number or logical that
// does not fit in the rest of the line starts a new one. A text (with the one blank that
// separates it from a number or logical before it) goes on the current line when it fits;
// else on a new line when it fits there (without the separating blank); a text longer
// than a whole line fills the rest of the current line and continues on new lines.
//
// Reals that are NaN or infinite are written "NaN", "Infinity", "-Infinity" right-justified
// in the 24 columns; "-" is written whenever the sign bit is set (so -0.0 too).
#include "runtime/free_format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/decimal.hpp"
#include "runtime/edit.hpp"

namespace rt {
namespace {

constexpr std::size_t int_field = 12;
constexpr std::size_t real_field = 24;
// A real is written with fixed_digits significant digits in fixed form (right-justified in
// fixed_width, then blanks to the field) when its decimal exponent is -1..fixed_digits - 1,
// else with float_digits significant digits and an exponent.
constexpr int fixed_digits = 15;
constexpr std::size_t fixed_width = 19;
constexpr int float_digits = 16;

void right_justify(std::string& out, std::string_view text, std::size_t w) {
    if (text.size() < w) out.append(w - text.size(), ' ');
    out.append(text);
}

}  // namespace

std::string free_real_field(double v) {
    std::string out;
    out.reserve(real_field);
    if (edit_nonfinite(out, v, static_cast<int>(real_field))) return out;
    const double a = std::fabs(v);
    char buf[48];
    char* o = buf;
    if (std::signbit(v)) *o++ = '-';
    // The decimal exponent of |v| rounded to fixed_digits significant digits decides the form.
    char digits[float_digits + decimal_digits_scratch];
    const int exponent = decimal_digits(a, fixed_digits, digits);
    const bool zero = (std::bit_cast<std::uint64_t>(a) << 1) == 0;  // by bits: subnormals are no zero
    if (!zero && exponent >= -1 && exponent < fixed_digits) {
        o = fixed_from_digits(o, digits, fixed_digits, exponent);
        right_justify(out, std::string_view(buf, static_cast<std::size_t>(o - buf)), fixed_width);
        out.append(real_field - fixed_width, ' ');
        return out;
    }
    // Otherwise float_digits significant digits, "d.ddd", then "E", the sign and three digits.
    const int x = decimal_digits(a, float_digits, digits);
    *o++ = digits[0];
    *o++ = '.';
    std::memcpy(o, digits + 1, float_digits - 1);
    o += float_digits - 1;
    *o++ = 'E';
    o = decimal::write_exponent(o, x, 3);
    right_justify(out, std::string_view(buf, static_cast<std::size_t>(o - buf)), real_field);
    return out;
}

void free_writer::put(std::string_view field, bool is_text) {
    if (lines_.empty()) lines_.emplace_back(" ");
    std::string* line = &lines_.back();
    auto new_line = [&] {
        lines_.emplace_back(" ");
        line = &lines_.back();
    };
    if (!is_text) {
        if (line->size() + field.size() > free_line_limit) new_line();
        line->append(field);
        last_was_value_ = true;
        return;
    }
    const bool separate = last_was_value_;
    last_was_value_ = false;
    const std::size_t sep = separate ? 1 : 0;
    if (line->size() + sep + field.size() <= free_line_limit) {
        line->append(sep, ' ');
        line->append(field);
        return;
    }
    if (1 + field.size() <= free_line_limit) {
        new_line();
        line->append(field);
        return;
    }
    // Longer than a whole line: fill the rest of this line, continue on new lines.
    if (line->size() + sep > free_line_limit) {
        new_line();
    } else {
        line->append(sep, ' ');
    }
    while (!field.empty()) {
        if (line->size() >= free_line_limit) new_line();
        const std::size_t take = std::min(field.size(), free_line_limit - line->size());
        line->append(field.substr(0, take));
        field.remove_prefix(take);
    }
}

std::string free_int_field(std::int32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string field;
    right_justify(field, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), int_field);
    return field;
}

free_writer& free_writer::operator<<(std::int32_t v) {
    put(free_int_field(v), false);
    return *this;
}

free_writer& free_writer::operator<<(double v) {
    put(free_real_field(v), false);
    return *this;
}

free_writer& free_writer::operator<<(logical v) {
    put(free_logical_field(v), false);
    return *this;
}

free_writer& free_writer::operator<<(std::string_view v) {
    put(v, true);
    return *this;
}

const std::vector<std::string>& free_writer::records() {
    static const std::vector<std::string> empty_line(1);
    return lines_.empty() ? empty_line : lines_;
}

void free_writer::write(int unit) {
    for (const std::string& line : records()) write_record(unit, line);
}

}  // namespace rt
