/*
 * Defines the shared settings record and converts 32-bit integers to doubles exactly.
 */
#include "lomant/interfaces/precision_def.hpp"

namespace precision_def {

global_common_struct global_com;

double rp8(std::int32_t int_in) { return static_cast<double>(int_in); }

}  // namespace precision_def
