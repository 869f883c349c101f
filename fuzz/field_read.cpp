// Fixed-column field input (Iw, and reals with implied decimals). Properties beside memory
// safety: a real read is finite; blanks anywhere in a field change nothing, which also sets
// the fast path against the general conversion; with a point the implied decimals do not count.
#include <cmath>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "runtime/format.hpp"

namespace {

struct reading {
    bool int_ok;
    std::int32_t int_value;
    bool real_ok;
    double real_value;
};

reading read_both(std::string_view field, int d) {
    reading r{};
    r.int_ok = rt::read_int_field(field, r.int_value);
    r.real_ok = rt::read_real_field(field, d, r.real_value);
    return r;
}

void check_same(const reading& a, const reading& b) {
    FUZZ_CHECK(a.int_ok == b.int_ok);
    if (a.int_ok) FUZZ_CHECK(a.int_value == b.int_value);
    FUZZ_CHECK(a.real_ok == b.real_ok);
    if (a.real_ok) FUZZ_CHECK(fuzz::same_bits(a.real_value, b.real_value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    const int d = in.byte() % 24;
    const std::string_view field = in.rest();
    const reading r = read_both(field, d);
    if (r.real_ok) FUZZ_CHECK(std::isfinite(r.real_value));

    std::string packed;
    for (char c : field)
        if (c != ' ') packed.push_back(c);
    if (packed.size() != field.size()) check_same(r, read_both(packed, d));
    if (field.find('.') != std::string_view::npos && d != 0) check_same(r, read_both(field, 0));
    return 0;
}
