#include "lomant/string/str_upcase.hpp"

#include <cstddef>

void str_upcase(std::string& dst, std::string_view src) {
    const std::size_t len = dst.size();
    const std::size_t n = src.size() < len ? src.size() : len;
    // Position i reads only src[i] before writing dst[i], so `src` may view `dst`.
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        dst[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    for (std::size_t i = n; i < len; ++i) dst[i] = ' ';
}
