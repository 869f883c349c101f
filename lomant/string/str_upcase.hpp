#pragma once
#include <string>
#include <string_view>

// Upper-case copy of `src` into the fixed-length text `dst` (its length is kept): a to z
// are raised, every other byte copied; `dst` beyond `src` is blank. `src` may view `dst`.
void str_upcase(std::string& dst, std::string_view src);
