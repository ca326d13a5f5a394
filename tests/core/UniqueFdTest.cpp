// The one owner of POSIX descriptors, over real pipes.
#include "core/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

using sorvane::UniqueFd;

namespace {

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// Both ends of a new pipe; the test owns them until it hands them on.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read = ends[0];
        write = ends[1];
    }
};

} // namespace

TEST(UniqueFd, ClosesOnceWhenDroppedMovedOrReset)
{
    Pipe firstPipe;
    {
        UniqueFd owner(firstPipe.read);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), firstPipe.read);
    }
    EXPECT_FALSE(isOpen(firstPipe.read));

    UniqueFd target(firstPipe.write);
    Pipe secondPipe;
    {
        UniqueFd source(secondPipe.read);
        target = std::move(source); // closes target's old descriptor, takes the new one
        EXPECT_FALSE(source.valid());
        EXPECT_FALSE(isOpen(firstPipe.write));
    }
    EXPECT_TRUE(isOpen(secondPipe.read)) << "the moved-from owner closes nothing";

    UniqueFd constructed(std::move(target));
    EXPECT_EQ(constructed.get(), secondPipe.read);
    constructed.reset(secondPipe.read); // the same descriptor again stays open
    EXPECT_TRUE(isOpen(secondPipe.read));
    constructed.reset(secondPipe.write);
    EXPECT_FALSE(isOpen(secondPipe.read));
    EXPECT_TRUE(isOpen(secondPipe.write));
    constructed.reset();
    EXPECT_FALSE(isOpen(secondPipe.write));
    EXPECT_FALSE(constructed.valid());
}

TEST(UniqueFd, ReleaseHandsOverAndCloseReportsTheResult)
{
    Pipe pipe;
    int released = -1;
    {
        UniqueFd owner(pipe.read);
        released = owner.release();
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_EQ(released, pipe.read);
    EXPECT_TRUE(isOpen(released));
    ::close(released);

    UniqueFd owner(pipe.write);
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(isOpen(pipe.write));
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(owner.close(), 0) << "nothing owned, nothing to report";

    // A descriptor that is no longer open: close() says so through errno.
    UniqueFd stale(pipe.write);
    errno = 0;
    EXPECT_EQ(stale.close(), -1);
    EXPECT_EQ(errno, EBADF);
}
