#pragma once
// Fixed-length texts held in std::string: placement (cut or pad with blanks), trimming of
// trailing blanks, blank-padded comparison and the substring test used for header lines.
#include <cstddef>
#include <string>
#include <string_view>

namespace rt {

// `src` placed into a text of `len` characters: cut after `len` or padded with blanks.
std::string fit(std::string_view src, std::size_t len);

// Places `src` into the fixed-length text `dst`, keeping the length of `dst`.
void place(std::string& dst, std::string_view src);

// The text up to its last character that is not a blank (empty when all blanks).
std::string_view trim(std::string_view s);

// Equal after the shorter text is padded with blanks on the right.
bool text_equal(std::string_view a, std::string_view b);

// True when `s` holds only blanks (or is empty).
bool is_blank(std::string_view s);

// True when `what` occurs anywhere in `s` (case-sensitive).
inline bool contains(std::string_view s, std::string_view what) {
    return s.find(what) != std::string_view::npos;
}

// `text` in double quotes as the console shows a name or value: a quote and a backslash
// escaped by a backslash, a line feed, tab and carriage return as \n, \t, \r, every other
// byte outside the printable ASCII range as a backslash and three octal digits.
std::string quoted(std::string_view text);

// True when `text` holds a control character (below a blank, or DEL).
bool has_control_character(std::string_view text);

}  // namespace rt
