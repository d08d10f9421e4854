// The strong random source on POSIX systems: getrandom on Linux, arc4random_buf elsewhere.
#include "system/Random.h"

#include <cerrno>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <stdlib.h>
#endif

namespace dbw {

void fillRandomBytes(std::uint8_t* buffer, std::size_t size) {
#if defined(__linux__)
    std::size_t done = 0;
    while (done < size) {
        // Blocks only until the kernel's pool is first initialised; reads of up to 256 bytes
        // are never cut short, longer ones may be, and a signal may interrupt any.
        const ssize_t n = getrandom(buffer + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw RandomSourceError(std::string("The system's random source failed: ") +
                                    std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
#else
    arc4random_buf(buffer, size);
#endif
}

} // namespace dbw
