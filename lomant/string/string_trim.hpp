#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Drops the leading blanks and tabs of `in_string` into the fixed-length `out_string` (its
// length is kept) and measures its first word. `in_string` may view `out_string`.
void string_trim(std::string_view in_string, std::string& out_string, std::int32_t& word_len);
