#pragma once
#include <cstdint>

namespace parallel_mod {

// Rank of this process among cooperating processes; messages are written by rank 0 only.
extern std::int32_t global_rank;

}  // namespace parallel_mod
