#include "download/PartFile.h"

#include "core/FileError.h"
#include "download/LocalFiles.h"
#include "net/FileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

namespace {

constexpr int NameAttempts = 16;

std::string randomTag()
{
    static constexpr char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator {std::random_device {}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof Alphabet) - 2);
    std::string tag(8, 'x');
    for (char& c : tag)
        c = Alphabet[pick(generator)];
    return tag;
}

// SORVANE_PART_FILES=named keeps to named part files, as on a file system
// without unnamed files (tests run both ways).
bool unnamedFilesWanted()
{
    const char* choice = std::getenv("SORVANE_PART_FILES");
    return !(choice && std::strcmp(choice, "named") == 0);
}

} // namespace

PartFile::PartFile(std::string archivePath) : archivePath_(std::move(archivePath))
{
    const std::string folder = LocalFiles::folderOf(archivePath_);
    // A folder with no write bit is read-only to us, also when we are root.
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 0222) == 0)
        throwFileError(folder, EACCES);

    // Best an unnamed file of the folder: it takes its name only when complete,
    // and nothing of it is left when the program dies on the way.
    if (unnamedFilesWanted() && ::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            stream_ = std::make_unique<FileStream>(fd, folder + "/(unnamed part file)");
            return;
        }
        // File systems without unnamed files take a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throwFileError(folder, errno);
    }
    createNamed(folder);
}

void PartFile::createNamed(const std::string& folder)
{
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string candidate = folder + "/.sorvane-" + randomTag() + ".part";
        // O_EXCL with O_CREAT never follows a link that stands at the name.
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            path_ = candidate;
            stream_ = std::make_unique<FileStream>(fd, candidate);
            return;
        }
        if (errno != EEXIST)
            throwFileError(folder, errno);
    }
    throwFileError(folder, EEXIST);
}

PartFile::~PartFile()
{
    stream_.reset();
    if (!committed_ && !path_.empty())
        ::unlink(path_.c_str());
}

void PartFile::commit(const struct timespec& modified)
{
    const timespec times[2] = {{0, UTIME_OMIT}, modified}; // the access time stays as it is
    if (::futimens(stream_->descriptor(), times) != 0)
        throwFileError(path_.empty() ? archivePath_ : path_, errno);
    if (path_.empty()) {
        // An unnamed file takes the archive's name when nothing stands there:
        // link() never replaces, nor follows a link at the new name.
        const std::string self = "/proc/self/fd/" + std::to_string(stream_->descriptor());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, archivePath_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            committed_ = true;
            stream_->close();
            return;
        }
        if (errno != EEXIST)
            throwFileError(archivePath_, errno);
        // A copy is there: the file gets a part name of its own, then replaces it.
        linkNamed(self);
    }
    stream_->close();
    if (::rename(path_.c_str(), archivePath_.c_str()) != 0)
        throwFileError(archivePath_, errno);
    committed_ = true;
}

void PartFile::linkNamed(const std::string& self)
{
    const std::string folder = LocalFiles::folderOf(archivePath_);
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string candidate = folder + "/.sorvane-" + randomTag() + ".part";
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            path_ = candidate;
            return;
        }
        if (errno != EEXIST)
            throwFileError(folder, errno);
    }
    throwFileError(folder, EEXIST);
}

} // namespace sorvane
