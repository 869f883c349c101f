#include "runtime/platform/descriptors.hpp"

#include <sys/resource.h>

#include <string>

#include "runtime/fatal.hpp"

namespace rt::platform {

void reserve_descriptors(unsigned needed) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= needed)
        return;
    const rlim_t soft = lim.rlim_cur;
    lim.rlim_cur = needed;
    if ((lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= needed) && ::setrlimit(RLIMIT_NOFILE, &lim) == 0)
        return;
    const rlim_t allowed = lim.rlim_max != RLIM_INFINITY && lim.rlim_max < needed ? lim.rlim_max : soft;
    fatal_error("the run needs " + std::to_string(needed) + " file descriptors; the limit allows " +
                std::to_string(allowed));
}

}  // namespace rt::platform
