/*
 * Skips the leading blanks and tabs of the input and places the rest into the fixed-length output.
 * It returns, as word_len, the count of characters before the first blank or tab.
 */
#include "lomant/string/string_trim.hpp"

#include <cstddef>

#include "runtime/text.hpp"

namespace {
bool is_white(char c) { return c == ' ' || c == '\t'; }
}  // namespace

void string_trim(std::string_view in_string, std::string& out_string, std::int32_t& word_len) {
    std::size_t first = 0;
    while (first < in_string.size() && is_white(in_string[first])) ++first;
    // Empty or all-white input blanks the output and gives a length of 0.
    if (first == in_string.size()) {
        word_len = 0;
        out_string.assign(out_string.size(), ' ');
        return;
    }
    // A work copy, because `in_string` may view `out_string`.
    const std::string work(in_string.substr(first));
    rt::place(out_string, work);
    std::size_t n = 0;
    while (n < out_string.size() && !is_white(out_string[n])) ++n;
    word_len = static_cast<std::int32_t>(n);
}
