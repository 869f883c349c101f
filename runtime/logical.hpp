#pragma once
// The 32-bit logical word: true is stored with all bits set, false as zero, and a word
// counts as true when its lowest bit is set. Keeping the word lets a copy be bit for bit.
#include <cstdint>

namespace rt {

struct logical {
    std::int32_t word = 0;

    constexpr logical() = default;
    constexpr logical(bool value) : word(value ? -1 : 0) {}  // NOLINT: implicit on purpose
    static constexpr logical from_word(std::int32_t w) {
        logical l;
        l.word = w;
        return l;
    }
    constexpr bool is_true() const { return (word & 1) != 0; }
    constexpr explicit operator bool() const { return is_true(); }
};

}  // namespace rt
