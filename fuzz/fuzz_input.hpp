#pragma once
// Shared pieces of the fuzz targets: taking typed values off the front of an input, and
// the check that turns a broken property into a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace fuzz {

// Reports a broken property and aborts, which both the fuzzer and the replay count as failure.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

// The input as a sequence of values; past its end every value reads as zero bytes.
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : p_(reinterpret_cast<const char*>(data)), n_(size) {}

    bool empty() const { return n_ == 0; }
    std::uint8_t byte() {
        if (n_ == 0) return 0;
        --n_;
        return static_cast<std::uint8_t>(*p_++);
    }
    template <class T>
    T value() {
        T v{};
        const std::size_t k = n_ < sizeof v ? n_ : sizeof v;
        std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }
    // Up to the next line feed (which is consumed), or everything left.
    std::string_view line() {
        const void* nl = std::memchr(p_, '\n', n_);
        const std::size_t k = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p_) : n_;
        const std::string_view s(p_, k);
        p_ += k;
        n_ -= k;
        if (nl) byte();
        return s;
    }
    // Everything left; it ends where the input's buffer ends, so reads past it are caught.
    std::string_view rest() {
        const std::string_view s(p_, n_);
        p_ += n_;
        n_ = 0;
        return s;
    }

private:
    const char* p_;
    std::size_t n_;
};

// Two doubles with the same bits (NaN equal to itself, -0 different from 0).
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace fuzz
