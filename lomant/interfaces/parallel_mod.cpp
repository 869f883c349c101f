/*
 * Defines the shared rank, starting at 0, so this process writes messages.
 */
#include "lomant/interfaces/parallel_mod.hpp"

namespace parallel_mod {

std::int32_t global_rank = 0;

}  // namespace parallel_mod
