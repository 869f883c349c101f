#include "runtime/float_to_int.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "runtime/platform/fp_mode.hpp"
#include "runtime/platform/signals.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Under the program's floating-point mode, where a conversion of a value outside the
// integer range traps: truncation toward zero inside the range, its nearer end outside it,
// the top for NaN, and never a trap.
TEST(FloatToIntDeathTest, TruncatesOrHoldsToTheRangeWithoutTrapping) {
    struct conversion_case {
        double v;
        std::int32_t expected;
    };
    static constexpr conversion_case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0.5, 0},
        {-0.0, 0},
        {600000.99, 600000},
        {2147483646.9, 2147483646},
        {2147483647.5, INT32_MAX},
        {2147483648.0, INT32_MAX},
        {-2147483648.9, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MAX},
        {-1e300, INT32_MIN},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {nan, INT32_MAX},
        {-nan, INT32_MAX},
    };
    EXPECT_EXIT(
        {
            rt::platform::set_floating_point_mode();
            rt::platform::install_signal_reports();
            int wrong = 0;
            for (const conversion_case& c : cases) {
                volatile double v = c.v;  // converted at run time, not folded
                const std::int32_t got = rt::truncate_to_int32(v);
                if (got != c.expected) {
                    std::fprintf(stderr, "%.17g gives %d, not %d\n", c.v, got, c.expected);
                    ++wrong;
                }
            }
            std::_Exit(wrong == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

}  // namespace
