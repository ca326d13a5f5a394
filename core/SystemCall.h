#pragma once

#include <cerrno>
#include <cstddef>

namespace sorvane {

// Calls into the system that a signal may interrupt before they did anything.
namespace SystemCall {

// Calls call() again while it fails (-1) with EINTR; returns its last result,
// errno set as it left it.
template <typename Call>
auto retried(Call&& call)
{
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

// Writes all size bytes of data to fd, again after a signal or a short write.
// Returns 0, or the errno of the write that failed.
int writeAll(int fd, const char* data, std::size_t size);

} // namespace SystemCall

} // namespace sorvane
