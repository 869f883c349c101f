#include "runtime/text.hpp"

namespace rt {

std::string fit(std::string_view src, std::size_t len) {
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
    if (a.size() < b.size()) std::swap(a, b);
    if (a.substr(0, b.size()) != b) return false;
    for (std::size_t i = b.size(); i < a.size(); ++i)
        if (a[i] != ' ') return false;
    return true;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace rt
