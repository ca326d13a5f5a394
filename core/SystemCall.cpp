/*
 * Loops over write() until the whole buffer is out.
 */
#include "core/SystemCall.h"

#include <unistd.h>

namespace sorvane::SystemCall {

int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = retried([&] { return ::write(fd, data, size); });
        if (n < 0)
            return errno;
        // After 3 of 10 bytes, 7 remain from offset 3.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace sorvane::SystemCall
