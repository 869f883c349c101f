// Fixed-column field input (Iw, and reals with implied decimals) and the scanning step under
// it. Properties beside memory safety: a real read is finite; blanks anywhere in a field
// change nothing; with a point the implied decimals do not count; the exact scaling step
// gives the bits of the text conversion; and the fixed-position form for the field that
// ES18.8 writes takes apart what the general scan takes apart, into the same parts.
#include <cmath>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "runtime/field_read.hpp"
#include "runtime/number_scan.hpp"

namespace {

namespace scan = rt::number_scan;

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

bool same_parts(const scan::parts& a, const scan::parts& b) {
    return a.mantissa == b.mantissa && a.significant == b.significant && a.fraction == b.fraction &&
           a.exponent == b.exponent && a.negative == b.negative && a.point == b.point &&
           a.exponent_given == b.exponent_given && a.digits == b.digits && a.digits_end == b.digits_end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    const int d = in.byte() % 24;
    const std::string_view field = in.rest();
    const reading r = read_both(field, d);
    if (r.real_ok) FUZZ_CHECK(std::isfinite(r.real_value));

    scan::parts n;
    if (scan::scan(field, n) == scan::scan_result::number) {
        double exact = 0.0, by_text = 0.0;
        const bool ok = scan::value(n, d, exact);
        FUZZ_CHECK(ok == scan::value_by_text(n, d, by_text));
        if (ok) FUZZ_CHECK(fuzz::same_bits(exact, by_text));
    }
    if (field.size() == scan::es18_8_width) {
        scan::parts fixed;
        if (scan::scan_es18_8(field.data(), fixed)) {
            scan::parts general;
            FUZZ_CHECK(scan::scan(field, general) == scan::scan_result::number);
            FUZZ_CHECK(same_parts(fixed, general));
        }
    }

    std::string packed;
    for (char c : field)
        if (c != ' ') packed.push_back(c);
    if (packed.size() != field.size()) check_same(r, read_both(packed, d));
    if (field.find('.') != std::string_view::npos && d != 0) check_same(r, read_both(field, 0));
    return 0;
}
