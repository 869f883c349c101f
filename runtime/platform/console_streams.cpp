#include "runtime/platform/console_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace rt::platform {

void open_missing_console_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {  // the lowest free descriptor is normally fd itself
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

}  // namespace rt::platform
