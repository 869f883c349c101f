/*
 * Raises the soft open-file limit to a needed count or ends the run, and locks the working
 * directory, ending the run when another process holds the lock.
 */
#include "runtime/platform/descriptors.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/fatal.hpp"
#include "runtime/units.hpp"

namespace rt::platform {

void reserve_descriptors(unsigned needed) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= needed)
        return;
    const rlim_t soft = lim.rlim_cur;
    lim.rlim_cur = needed;
    if ((lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= needed) && ::setrlimit(RLIMIT_NOFILE, &lim) == 0)
        return;
    // Reported: the hard limit when it is below needed, else the soft limit that setrlimit failed
    // to raise.
    const rlim_t allowed = lim.rlim_max != RLIM_INFINITY && lim.rlim_max < needed ? lim.rlim_max : soft;
    fatal_error("the run needs " + std::to_string(needed) + " file descriptors; the limit allows " +
                std::to_string(allowed));
}

void lock_working_directory() {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        int r;
        // Retried only on EINTR; LOCK_NB makes a lock held elsewhere fail with EWOULDBLOCK instead
        // of waiting.
        while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (r == 0) return;  // held to the end of the process
        err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            fatal_error("another tarvel run is working in this directory", another_run_status);
    }
    // Any other failure, of open or of flock, is only reported, and the run goes on unlocked.
    write_record(unit_stdout, std::string(" the working directory cannot be locked (") + std::strerror(err) +
                                  "); a second run here would not be stopped");
}

}  // namespace rt::platform
