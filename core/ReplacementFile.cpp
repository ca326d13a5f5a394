/*
 * Takes a fresh name for a new file or hard link, then renames it over a target or removes it. The
 * factories share one loop that tries names until the system accepts one; path_ is set only after
 * that, so a factory that throws has nothing to unlink. Those working from a folder descriptor
 * also keep a duplicate of it and the bare name, which replaceAt() and remove() then use. A
 * successful rename clears both names, and that is what keeps the destructor from unlinking
 * anything.
 */
#include "core/ReplacementFile.h"

#include "core/FileError.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <utility>

namespace sorvane {

namespace {

// Random names seldom clash; this many clashes in a row are no chance.
constexpr int NameAttempts = 16;

std::string randomTag()
{
    static constexpr char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator {std::random_device {}()};
    // The bounds are inclusive and sizeof counts the closing NUL: 36 characters make 37 bytes, so
    // the last index is 35.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof Alphabet) - 2);
    std::string tag(8, 'x');
    for (char& c : tag)
        c = Alphabet[pick(generator)];
    return tag;
}

// Null stands for randomTag(); atomic because it may be swapped while another thread is taking a
// name.
std::atomic<ReplacementFile::TagSource> tagSource {nullptr};

// Calls make with fresh names in folder until one is taken (make returns true),
// or make fails for another reason than the name being in use (errno).
template <typename Make>
std::string takeFreshName(const std::string& folder, const std::string& prefix, const std::string& suffix, Make&& make)
{
    const std::string start = folder.ends_with('/') ? folder + prefix : folder + '/' + prefix;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const ReplacementFile::TagSource source = tagSource.load();
        std::string candidate = start + (source ? source() : randomTag()) + suffix;
        if (make(candidate))
            return candidate;
        // Only a name in use is worth another try; a missing folder or a lack of permission would
        // fail the same way under each name.
        if (errno != EEXIST)
            throwFileError(folder, errno);
    }
    throwFileError(folder, EEXIST);
}

} // namespace

ReplacementFile::TagSource ReplacementFile::setTagSource(TagSource source)
{
    return tagSource.exchange(source);
}

ReplacementFile::~ReplacementFile()
{
    remove();
}

// The strings are exchanged for empty ones because a plain move leaves their content unspecified:
// a path left in other would let its destructor unlink the file now owned here.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)),
      folderFd_(std::move(other.folderFd_)),
      name_(std::exchange(other.name_, {}))
{
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept
{
    if (this != &other) {
        // The file held so far goes first, since its name is about to be overwritten. The self
        // check above keeps this from deleting the very file being assigned.
        remove();
        path_ = std::exchange(other.path_, {});
        fd_ = std::move(other.fd_);
        folderFd_ = std::move(other.folderFd_);
        name_ = std::exchange(other.name_, {});
    }
    return *this;
}

ReplacementFile ReplacementFile::create(const std::string& folder, const std::string& prefix,
                                        const std::string& suffix)
{
    ReplacementFile file;
    file.path_ = takeFreshName(folder, prefix, suffix, [&](const std::string& candidate) {
        // O_EXCL with O_CREAT never follows a link that stands at the name.
        file.fd_.reset(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        // After a clash fd_ holds -1, so the next reset() closes nothing and the errno of open()
        // reaches the loop intact.
        return file.fd_.valid();
    });
    return file;
}

ReplacementFile ReplacementFile::linkTo(const std::string& source, const std::string& folder,
                                        const std::string& prefix, const std::string& suffix)
{
    ReplacementFile file;
    file.path_ = takeFreshName(folder, prefix, suffix, [&](const std::string& candidate) {
        // link() never replaces, nor follows a link at the new name.
        return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    return file;
}

namespace {

// The name of a candidate path within its folder.
std::string nameIn(const std::string& candidate)
{
    // "a/b/.x1" gives ".x1"; without a slash rfind() returns npos, which plus 1 wraps to 0 and
    // keeps the whole text.
    return candidate.substr(candidate.rfind('/') + 1);
}

UniqueFd duplicate(int fd, const std::string& folder)
{
    // A descriptor of its own lets the file be renamed or removed after the caller has closed
    // folderFd.
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid())
        throwFileError(folder, errno);
    return copy;
}

} // namespace

ReplacementFile ReplacementFile::createAt(int folderFd, const std::string& folder, const std::string& prefix,
                                          const std::string& suffix)
{
    ReplacementFile file;
    // Duplicated before a name is taken, so a failure here leaves no file behind.
    file.folderFd_ = duplicate(folderFd, folder);
    file.path_ = takeFreshName(folder, prefix, suffix, [&](const std::string& candidate) {
        file.fd_.reset(::openat(folderFd, nameIn(candidate).c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        return file.fd_.valid();
    });
    file.name_ = nameIn(file.path_);
    return file;
}

ReplacementFile ReplacementFile::linkToAt(const std::string& source, int folderFd, const std::string& folder,
                                          const std::string& prefix, const std::string& suffix)
{
    ReplacementFile file;
    file.folderFd_ = duplicate(folderFd, folder);
    file.path_ = takeFreshName(folder, prefix, suffix, [&](const std::string& candidate) {
        return ::linkat(AT_FDCWD, source.c_str(), folderFd, nameIn(candidate).c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    file.name_ = nameIn(file.path_);
    return file;
}

void ReplacementFile::replaceAt(const std::string& name, const std::string& shownTarget)
{
    if (!folderFd_.valid()) {
        replace(shownTarget);
        return;
    }
    // On failure the names stay set, so the destructor still removes the file.
    if (::renameat(folderFd_.get(), name_.c_str(), folderFd_.get(), name.c_str()) != 0)
        throwFileError(shownTarget, errno);
    path_.clear();
    name_.clear();
}

void ReplacementFile::replace(const std::string& target)
{
    if (::rename(path_.c_str(), target.c_str()) != 0)
        throwFileError(target, errno);
    path_.clear();
    name_.clear();
    folderFd_.reset();
}

void ReplacementFile::remove()
{
    fd_.reset();
    // With a folder descriptor the bare name decides, otherwise the path; after a rename both are
    // empty and nothing is unlinked. A failing unlink is ignored, as this also runs in the
    // destructor.
    if (folderFd_.valid() && !name_.empty())
        ::unlinkat(folderFd_.get(), name_.c_str(), 0);
    else if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
    name_.clear();
    folderFd_.reset();
}

} // namespace sorvane
