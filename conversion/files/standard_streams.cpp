#include "standard_streams.hpp"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace blevox {

bool KeepStandardStreamsOpen()
{
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() returns the lowest free descriptor, which is this one: the
        // ones below it are open or were opened by this loop. Not close-on-
        // exec: a program started from here must find it open too.
        int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null < 0) return false;
        if (null != fd) {
            if (::dup2(null, fd) != fd) return false;
            ::close(null);
        }
    }
#endif
    return true;
}

}  // namespace blevox
