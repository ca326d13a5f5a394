#include "download/PartFile.h"

#include "core/FileError.h"
#include "core/ReplacementFile.h"
#include "download/LocalFiles.h"
#include "net/FileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

namespace {

// A hidden name of a few characters beside the archive, whatever its name's length.
const std::string NamePrefix = LocalFiles::PartFilePrefix;
const std::string NameSuffix = LocalFiles::PartFileSuffix;

// SORVANE_PART_FILES=named keeps to named part files, as on a file system
// without unnamed files (tests run both ways). Unnamed files take their name
// through /proc/self/fd, which is there or not for the process's life.
bool unnamedFilesWanted()
{
    static const bool procThere = ::access("/proc/self/fd", X_OK) == 0;
    const char* choice = std::getenv("SORVANE_PART_FILES");
    return procThere && !(choice && std::strcmp(choice, "named") == 0);
}

} // namespace

PartFile::PartFile(std::string archivePath) : archivePath_(std::move(archivePath))
{
    const std::string folder = LocalFiles::folderOf(archivePath_);
    folderFd_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd_.valid())
        throwFileError(folder, errno);
    name_ = archivePath_.substr(archivePath_.rfind('/') + 1);
    open(folderFd_.get(), folder);
}

PartFile::PartFile(int folderFd, std::string name, std::string archivePath)
    : archivePath_(std::move(archivePath)), name_(std::move(name))
{
    const std::string folder = LocalFiles::folderOf(archivePath_);
    folderFd_.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!folderFd_.valid())
        throwFileError(folder, errno);
    open(folderFd_.get(), folder);
}

PartFile::PartFile(int folderFd, std::string name, std::string archivePath, Deferred)
    : archivePath_(std::move(archivePath)), name_(std::move(name)), stream_(std::make_unique<FileStream>(-1, std::string()))
{
    folderFd_.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!folderFd_.valid())
        throwFileError(LocalFiles::folderOf(archivePath_), errno);
}

void PartFile::create()
{
    if (!created_)
        open(folderFd_.get(), LocalFiles::folderOf(archivePath_));
}

void PartFile::adopt(int fd, std::string path)
{
    if (stream_)
        stream_->attach(fd, std::move(path));
    else
        stream_ = std::make_unique<FileStream>(fd, std::move(path));
    created_ = true;
}

void PartFile::open(int folderFd, const std::string& folder)
{
    // A folder with no write bit is read-only to us, also when we are root.
    struct stat info {};
    if (::fstat(folderFd, &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 0222) == 0)
        throwFileError(folder, EACCES);

    // Best an unnamed file of the folder: it takes its name only when complete,
    // and nothing of it is left when the program dies on the way.
    if (unnamedFilesWanted()) {
        const int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            adopt(fd, folder + "/(unnamed part file)");
            return;
        }
        // File systems without unnamed files take a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throwFileError(folder, errno);
    }
    named_ = ReplacementFile::createAt(folderFd, folder, NamePrefix, NameSuffix);
    adopt(named_.descriptor().release(), named_.path());
}

PartFile::~PartFile() = default;

void PartFile::commit(const struct timespec& modified)
{
    const timespec times[2] = {{0, UTIME_OMIT}, modified}; // the access time stays as it is
    if (::futimens(stream_->descriptor(), times) != 0)
        throwFileError(named_.path().empty() ? archivePath_ : named_.path(), errno);
    if (named_.path().empty()) {
        // An unnamed file takes the archive's name when nothing stands there:
        // link() never replaces, nor follows a link at the new name.
        const std::string self = "/proc/self/fd/" + std::to_string(stream_->descriptor());
        if (::linkat(AT_FDCWD, self.c_str(), folderFd_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            stream_->close();
            return;
        }
        if (errno != EEXIST)
            throwFileError(archivePath_, errno);
        // A copy is there: the file gets a part name of its own, then replaces it.
        named_ = ReplacementFile::linkToAt(self, folderFd_.get(), LocalFiles::folderOf(archivePath_), NamePrefix,
                                           NameSuffix);
    }
    stream_->close();
    named_.replaceAt(name_, archivePath_);
}

} // namespace sorvane
