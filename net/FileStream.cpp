/*
 * Writes a body to a file through one owned descriptor and throws a file error, with the path and
 * errno, when a system call fails. The position is the kernel's file offset, not a member, so
 * write(), position() and restart() all work on the same one.
 */
#include "net/FileStream.h"

#include "core/SystemCall.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace sorvane {

FileStream::FileStream(const std::string& path) : path_(path)
{
    // O_CLOEXEC keeps the descriptor out of programs started later; the umask narrows 0666.
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd_.valid())
        throwFileError(path, errno);
}

FileStream::FileStream(int fd, std::string path) : path_(std::move(path)), fd_(fd)
{
}

FileStream::~FileStream() = default;

void FileStream::attach(int fd, std::string path)
{
    fd_.reset(fd);
    path_ = std::move(path);
}

void FileStream::write(const char* data, std::size_t size)
{
    if (const int error = SystemCall::writeAll(fd_.get(), data, size); error != 0)
        throwFileError(path_, error);
}

std::int64_t FileStream::position() const
{
    // Seeking 0 bytes from the current place only reports the offset.
    const off_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (pos < 0)
        throwFileError(path_, errno);
    return pos;
}

void FileStream::setSize(std::int64_t size)
{
    if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0)
        throwFileError(path_, errno);
}

void FileStream::restart()
{
    // Truncating does not move the offset: without the seek, a write after 500 bytes would land at
    // 500 and leave zeros before it.
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) < 0)
        throwFileError(path_, errno);
}

std::int64_t FileStream::size() const
{
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        throwFileError(path_, errno);
    return st.st_size;
}

void FileStream::close()
{
    // Linux has already released the descriptor when close() reports EINTR, so that is not treated
    // as a failure.
    if (fd_.close() != 0 && errno != EINTR)
        throwFileError(path_, errno);
}

} // namespace sorvane
