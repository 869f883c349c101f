#pragma once
// Library-wide settings record and the integer-to-double conversion.
#include <cstdint>

#include "runtime/logical.hpp"

namespace precision_def {

struct global_common_struct {
    rt::logical mp_threading_is_safe{true};
    rt::logical exit_on_error{true};
    std::int32_t debug = 0;
};

extern global_common_struct global_com;

double rp8(std::int32_t int_in);

}  // namespace precision_def
