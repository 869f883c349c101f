// Fixed-column input of numeric fields: placeholder until the reader lands.
#include "runtime/format.hpp"

namespace rt {

bool read_int_field(std::string_view, std::int32_t& out) {
    out = 0;
    return false;
}

bool read_real_field(std::string_view, int, double& out) {
    out = 0;
    return false;
}

}  // namespace rt
