#pragma once

#include <unistd.h>

#include <utility>

namespace sorvane {

// Owns one POSIX file descriptor (-1 for none) and closes it when dropped.
// Header-only, so that test support can use it without linking the core library.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Hands the descriptor over; this object owns none afterwards.
    int release() { return std::exchange(fd_, -1); }

    // Closes the owned descriptor (its result ignored) and takes fd instead.
    void reset(int fd = -1)
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd)
            ::close(old);
    }

    // Closes now and gives close()'s result, errno set on failure: a failed
    // close of a written file can mean lost data. 0 when nothing is owned.
    int close() { return valid() ? ::close(release()) : 0; }

private:
    int fd_ = -1;
};

} // namespace sorvane
