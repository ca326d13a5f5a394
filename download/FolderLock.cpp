/*
 * Makes and opens the save folder, then takes an exclusive flock() on it, all in the constructor.
 * state_ begins as Unusable and changes only once flock() has answered, so the earlier returns
 * fill in just error_ and problem_.
 */
#include "download/FolderLock.h"

#include "core/FileError.h"
#include "core/SystemCall.h"
#include "download/LocalFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace sorvane {

namespace {

QString systemReason(const std::string& path, int error)
{
    return QString::fromStdString(path) + QStringLiteral(": ") + QString::fromLocal8Bit(systemText(error));
}

} // namespace

FolderLock::FolderLock(const QString& folder, Wait wait)
{
    const std::string native = LocalFiles::toNativePath(folder);
    if (native.empty()) {
        problem_ = QStringLiteral("%1: no such folder here").arg(folder);
        error_ = ENOENT;
        return;
    }
    LocalFiles::makeFolders(folder); // a folder that cannot be made fails the open below, with its reason
    folder_.reset(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.valid()) {
        error_ = errno;
        problem_ = systemReason(native, error_);
        return;
    }
    const int operation = wait == Wait::No ? LOCK_EX | LOCK_NB : LOCK_EX;
    const int result = SystemCall::retried([&] { return ::flock(folder_.get(), operation); });
    if (result == 0) {
        state_ = State::Held;
        return;
    }
    // The error number is saved first because closing the descriptor in reset() may change errno.
    // After a failed flock() no descriptor is kept.
    const int error = errno;
    folder_.reset();
    if (error == EWOULDBLOCK) {
        state_ = State::HeldElsewhere;
        return;
    }
    error_ = error;
    problem_ = systemReason(native, error);
}

} // namespace sorvane
