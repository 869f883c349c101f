/*
 * Blank-padded fixed-length text helpers: fit and place cut or pad to a length, trim and is_blank
 * ignore trailing blanks, text_equal compares as if the shorter text were padded, and quoted and
 * has_control_character prepare names for console messages.
 */
#include "runtime/text.hpp"

namespace rt {

std::string fit(std::string_view src, std::size_t len) {
    // substr clamps to the size of `src`, and resize pads with blanks, so fit("ab", 4) gives "ab
    // " and fit("abcdef", 3) gives "abc".
    std::string out(src.substr(0, len));
    out.resize(len, ' ');
    return out;
}

void place(std::string& dst, std::string_view src) {
    const std::size_t len = dst.size();
    const std::size_t n = src.size() < len ? src.size() : len;
    // `src` may alias `dst`: move the characters first, then pad.
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    for (std::size_t i = n; i < len; ++i) dst[i] = ' ';
}

std::string_view trim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

bool text_equal(std::string_view a, std::string_view b) {
    // After the swap `a` is the longer text, so "ab" equals "ab  " but not "abc".
    if (a.size() < b.size()) std::swap(a, b);
    if (a.substr(0, b.size()) != b) return false;
    for (std::size_t i = b.size(); i < a.size(); ++i)
        if (a[i] != ' ') return false;
    return true;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            // A byte takes three octal digits, high bits first: 0xC3 (195 = 3·64 + 0·8 + 3)
            // becomes \303.
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    return out + '"';
}

bool has_control_character(std::string_view text) {
    for (const char ch : text)
        if (const auto c = static_cast<unsigned char>(ch); c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace rt
