/*
 * Turns the program's mixed-separator paths into native ones and opens folders beneath the save
 * root, refusing links that lead out of it. checkedArchivePath() validates a path and can fill an
 * ArchiveFolder, whose open descriptors statArchive() and checkStillBeneath() then work from.
 * Openings below the root go through openBeneath(), which asks openat2() and turns to
 * openByComponents() where that call is not to be had. Failures in these helpers travel in errno
 * until openArchiveFolder() or checkStillBeneath() turns them into a PathError. The remaining
 * functions cover time stamps, flushing, making folders and clearing leftover part files.
 */
#include "download/LocalFiles.h"

#include "core/Text.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <ctime>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace sorvane::LocalFiles {

namespace {

const char* const InvalidCharsMessage = "パスに無効な文字が含まれています";
const char* const PathNotFoundMessage = "指定されたパスが見つかりません";
const char* const PathTooLongMessage = "指定されたパスが長すぎます";

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// "X:" at the start names a Windows drive, with or without a separator after it
// ("D:foo" is relative to drive D there); no such drive exists here.
bool startsWithDrive(const QString& path)
{
    return path.size() >= 2 && Text::isAsciiAlpha(path[0].unicode()) && path[1] == QLatin1Char(':');
}

// An empty path counts as blank too, as the loop finds nothing to contradict it.
bool isBlank(const QString& path)
{
    for (const QChar c : path) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The names of a '/'-separated path, without empty ones and ".".
std::vector<std::string> componentsOf(const std::string& relative)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The last name sets start to size() + 1, which ends the loop. ".." is kept for the callers to
    // judge: "a//./../b" gives "a", ".." and "b".
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// The system's own limits: a component longer than NAME_MAX bytes or a whole
// path of PATH_MAX bytes or more (the terminating NUL must fit).
bool beyondSystemLimits(const std::string& native)
{
    if (native.size() >= PATH_MAX)
        return true;
    const std::vector<std::string> parts = componentsOf(native);
    return std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return part.size() > NAME_MAX; });
}

} // namespace

// The folder part of a native path: "." for a bare name, "/" for the root.
std::string folderOf(const std::string& native)
{
    const std::size_t slash = native.rfind('/');
    if (slash == std::string::npos)
        return std::string(1, '.');
    // For "/x" the slash is at 0 and one character is kept, so the folder is "/" and not an empty
    // string.
    return native.substr(0, slash == 0 ? 1 : slash);
}

// The checks go from the text to the disk, and the first to fail picks the message. *folder is
// filled only when a save root is given as well; otherwise the parent is merely looked up with
// stat(), which follows links.
std::string checkedArchivePath(const QString& path, const QString& saveRoot, std::optional<ArchiveFolder>* folder)
{
    // A NUL has to be caught here: toNativePath() would turn it into an empty path, and the
    // message would then be that of a path not found.
    if (isBlank(path) || path.contains(QChar(0)))
        throw PathError(InvalidCharsMessage);
    const std::string native = toNativePath(path);
    if (native.empty())
        throw PathError(PathNotFoundMessage);
    if (beyondSystemLimits(native))
        throw PathError(PathTooLongMessage);
    // openArchiveFolder() runs before emplace() does, so when it throws, *folder keeps what it
    // held.
    if (folder && !saveRoot.isEmpty()) {
        // The folder beneath the save root, or why there is none.
        folder->emplace(openArchiveFolder(toNativePath(saveRoot), native));
        return native;
    }

    const std::string parent = folderOf(native);
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0)
        throw PathError(errno == ENAMETOOLONG ? PathTooLongMessage : PathNotFoundMessage);
    if (!S_ISDIR(info.st_mode))
        throw PathError(PathNotFoundMessage);
    return native;
}

std::chrono::sys_seconds stampFor(std::optional<std::chrono::sys_seconds> serverDate)
{
    if (serverDate)
        return *serverDate;
    // Days 1899-12-30 to 1970-01-01, at the zone offset in force now.
    constexpr std::chrono::seconds LocalEpochBefore1970 {25569LL * 86400};
    // The offset is today's, so in a zone with daylight saving the stamp differs between summer
    // and winter. At UTC+9 it is -2209161600 - 32400 = -2209194000 seconds.
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return std::chrono::sys_seconds(-LocalEpochBefore1970 - std::chrono::seconds(local.tm_gmtoff));
}

// Without a server date the bar is the 1899 stamp, so a copy modified at any time since then is
// current. With a date at second 100, a copy from 99.9 is too old and one from 100.0 is current,
// as tv_nsec is not looked at.
bool isCurrent(const timespec& modified, std::optional<std::chrono::sys_seconds> serverDate)
{
    // Whole seconds on the server's side: a copy is as new once its second has come.
    return static_cast<std::int64_t>(modified.tv_sec) >= stampFor(serverDate).time_since_epoch().count();
}

timespec timespecOf(std::chrono::sys_seconds instant)
{
    timespec time {};
    time.tv_sec = static_cast<time_t>(instant.time_since_epoch().count());
    return time;
}

std::string toNativePath(const QString& path)
{
    // The empty result is the sign for a path that has no place here, and callers must test for it
    // before they use the path.
    if (startsWithDrive(path) || path.contains(QChar(0)))
        return {};
    QString native = path;
    native.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return native.toStdString();
}

// A check of the text alone, for either separator; links are left to openBeneath(). Only a whole
// name of ".." is refused: "a\\..\\b" fails, while "a/..b" passes.
bool entryStaysInside(const QString& entry)
{
    if (entry.isEmpty() || entry.contains(QChar(0)) || isSeparator(entry[0]) || startsWithDrive(entry))
        return false;
    qsizetype start = 0;
    while (start <= entry.size()) {
        qsizetype end = start;
        while (end < entry.size() && !isSeparator(entry[end]))
            ++end;
        if (QStringView(entry).mid(start, end - start) == QLatin1String(".."))
            return false;
        start = end + 1;
    }
    return true;
}

bool flushFileSystemOf(const QString& folder)
{
    const std::string native = toNativePath(folder);
    if (native.empty())
        return false;
    // The folder is opened for reading because syncfs() fails with EBADF on an O_PATH descriptor.
    const UniqueFd fd(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::syncfs(fd.get()) == 0;
}

bool makeFolders(const QString& path)
{
    const std::string native = toNativePath(path);
    if (native.empty())
        return false;
    std::error_code error;
    // The return value is no use here, since it is false for a folder that already exists. The
    // error code and the is_directory() test below decide instead.
    std::filesystem::create_directories(native, error);
    if (error)
        return false;
    return std::filesystem::is_directory(native, error);
}

namespace {

std::string nativeSaveRoot(const QString& saveRoot)
{
    std::string root = toNativePath(saveRoot);
    // The size test keeps the root itself: "/data//" becomes "/data", and "///" becomes "/".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

bool componentsOnly()
{
    // The variable is read at each call, not remembered as openat2Known is.
    const char* choice = std::getenv("SORVANE_OPEN_BENEATH");
    return choice && std::strcmp(choice, "components") == 0;
}

// 1: the kernel has openat2, -1: it has not, 0: not yet known.
std::atomic<int> openat2Known {0};

// openat2(dirFd, relative, flags, RESOLVE_BENEATH); std::nullopt when the kernel has no openat2.
std::optional<int> openat2Beneath(int dirFd, const std::string& relative, int flags)
{
    if (componentsOnly() || openat2Known.load() < 0)
        return std::nullopt;
    open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // RESOLVE_BENEATH fails with EXDEV when the walk would leave dirFd, be it by "..", an absolute
    // link or a relative one. Magic links, as in /proc, fail with ELOOP. Callers therefore take
    // both codes to mean that the path leads out.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // A path through ".." fails with EAGAIN when a rename anywhere on the
    // system raced its walk: it is walked again (a bounded number of times).
    constexpr int RaceTries = 64;
    long fd = -1;
    for (int attempt = 0; attempt < RaceTries; ++attempt) {
        // The kernel refuses an empty path with ENOENT, so the folder itself is asked for as ".".
        fd = ::syscall(SYS_openat2, dirFd, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    if (fd < 0 && (errno == ENOSYS || errno == EPERM) && openat2Known.load() == 0) {
        // No openat2 here, or a filter refuses it (EPERM even for the folder
        // itself): the other way from now on.
        const int saved = errno;
        bool refused = saved == ENOSYS;
        // EPERM may also concern just this file. Opening "." with the same flags tells the two
        // apart: only if that fails with EPERM too is the call itself taken to be refused.
        if (!refused) {
            const UniqueFd probe(static_cast<int>(::syscall(SYS_openat2, dirFd, ".", &how, sizeof how)));
            refused = !probe.valid() && errno == EPERM;
        }
        if (refused) {
            openat2Known = -1;
            return std::nullopt;
        }
        // The probe may have changed errno, so the caller gets back the error of the real attempt.
        errno = saved;
    }
    if (fd >= 0)
        openat2Known = 1;
    return static_cast<int>(fd);
}

// One component at a time, never through a link: a link met on the way is EXDEV.
int openByComponents(int dirFd, const std::string& relative, int flags)
{
    const std::vector<std::string> parts = componentsOf(relative);
    // A duplicate is walked, so that each step can close the folder before it without closing the
    // caller's dirFd.
    UniqueFd current(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        return -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // ".." is refused even where it would stay inside: "a/../b" fails here, though openat2()
        // may accept it.
        if (parts[i] == "..") {
            errno = EXDEV;
            return -1;
        }
        const bool last = i + 1 == parts.size();
        // The folders on the way are opened with O_PATH, which needs no read permission on them;
        // the caller's flags apply to the last name only.
        const int stepFlags = last ? flags : (O_PATH | O_DIRECTORY);
        UniqueFd next(::openat(current.get(), parts[i].c_str(), stepFlags | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            const int saved = errno;
            struct stat link {};
            // A link opened with O_NOFOLLOW fails with ELOOP, or with ENOTDIR when O_DIRECTORY is
            // set. A plain file in a folder's place gives ENOTDIR as well, so the name is looked
            // at again and only a link is reported as EXDEV.
            if ((saved == ELOOP || saved == ENOTDIR)
                && ::fstatat(current.get(), parts[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
                errno = EXDEV;
            else
                errno = saved;
            return -1;
        }
        struct stat info {};
        if (::fstat(next.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
            // O_PATH with O_NOFOLLOW opens a link itself: not followed here.
            errno = EXDEV;
            return -1;
        }
        current = std::move(next);
    }
    // With no names to walk, current is only a copy of dirFd and shares its mode. A root opened
    // with O_PATH could not be listed through it, so "." is opened afresh with the flags asked
    // for.
    if (parts.empty() && (flags & O_PATH) == 0)
        return ::openat(dirFd, ".", flags | O_CLOEXEC);
    return current.release();
}

int openBeneath(int dirFd, const std::string& relative, int flags)
{
    // Only std::nullopt leads to the second way. A -1 from openat2() is a real answer and goes
    // back with its errno; trying again by components could hide it.
    if (const std::optional<int> fd = openat2Beneath(dirFd, relative, flags))
        return *fd;
    return openByComponents(dirFd, relative, flags);
}

const char* const LeadsOutMessage = "the path leads out of the save folder through the link ";

} // namespace

UniqueFd openFolderBeneath(int rootFd, const std::string& relative)
{
    return UniqueFd(openBeneath(rootFd, relative, O_PATH | O_DIRECTORY));
}

std::string firstLinkOn(int rootFd, const std::string& relative)
{
    std::string walked;
    for (const std::string& part : componentsOf(relative)) {
        walked += walked.empty() ? part : '/' + part;
        struct stat info {};
        if (::fstatat(rootFd, walked.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (S_ISLNK(info.st_mode))
            return walked;
    }
    return {};
}

UniqueFd openSaveRoot(const QString& saveRoot)
{
    const std::string root = nativeSaveRoot(saveRoot);
    if (root.empty()) {
        // No system call has failed at this point, so errno is set by hand for callers that read
        // it.
        errno = ENOENT;
        return UniqueFd();
    }
    return UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

namespace {

[[noreturn]] void throwLeadsOut(const std::string& rootNative, int rootFd, const std::string& relative)
{
    const std::string link = firstLinkOn(rootFd, relative);
    // A root of "/" is dropped so that the path does not begin with two slashes. When no link is
    // found, the whole relative path is named instead.
    const std::string shown = (rootNative == "/" ? std::string() : rootNative) + '/' + (link.empty() ? relative : link);
    throw LinkLeadsOutError(LeadsOutMessage + shown);
}

} // namespace

ArchiveFolder openArchiveFolder(const std::string& rootNative, const std::string& native)
{
    ArchiveFolder folder;
    std::string root = rootNative;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::string relative;
    // The root "/" already ends in the separator, so it needs its own case. For other roots the
    // next character must be a slash, which keeps "/database/x" from passing as a path below
    // "/data".
    if (root == "/" && native.starts_with('/'))
        relative = native.substr(1);
    else if (native.size() > root.size() && native.compare(0, root.size(), root) == 0 && native[root.size()] == '/')
        relative = native.substr(root.size() + 1);
    else
        throw PathError(PathNotFoundMessage);
    folder.root.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.root.valid())
        throw PathError(PathNotFoundMessage);
    // With the root "/data", the path "/data/000/x" gives relFolder "000" and name "x"; "/data/x"
    // gives an empty relFolder, which opens the root itself.
    const std::size_t slash = relative.rfind('/');
    folder.relFolder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    folder.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    folder.folder = openFolderBeneath(folder.root.get(), folder.relFolder);
    if (!folder.folder.valid()) {
        if (errno == EXDEV || errno == ELOOP)
            throwLeadsOut(root, folder.root.get(), folder.relFolder);
        throw PathError(errno == ENAMETOOLONG ? PathTooLongMessage : PathNotFoundMessage);
    }
    folder.shownRoot = root;
    return folder;
}

// Opens relFolder again by name and compares device and inode with the descriptor held since the
// start; an equal pair means the same folder. A path that now leads out gets the link message, and
// any other mismatch or failure the one about a moved folder.
void checkStillBeneath(const ArchiveFolder& folder)
{
    const UniqueFd now = openFolderBeneath(folder.root.get(), folder.relFolder);
    struct stat held {};
    struct stat named {};
    if (now.valid() && ::fstat(now.get(), &named) == 0 && ::fstat(folder.folder.get(), &held) == 0
        && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return;
    if (!now.valid() && (errno == EXDEV || errno == ELOOP))
        throwLeadsOut(folder.shownRoot, folder.root.get(), folder.relFolder);
    throw PathError("the folder was moved during the transfer: " + folder.shownRoot + '/' + folder.relFolder);
}

bool statArchive(const ArchiveFolder& folder, struct stat& info)
{
    // O_PATH is enough for fstat() and needs no read permission on the file. info has a meaning
    // only when the result is true.
    const UniqueFd file(openBeneath(folder.folder.get(), folder.name, O_PATH));
    if (file.valid() && ::fstat(file.get(), &info) == 0 && !S_ISLNK(info.st_mode))
        return true;
    // A dangling link, or one that is not followed, is no copy: it is replaced.
    return false;
}

bool makeFoldersBeneath(const QString& saveRoot, const QString& relative)
{
    const UniqueFd root = openSaveRoot(saveRoot);
    if (!root.valid())
        return false;
    std::string walked;
    for (const std::string& part : componentsOf(toNativePath(relative))) {
        if (part == "..")
            return false;
        walked += walked.empty() ? part : '/' + part;
        const std::size_t slash = walked.rfind('/');
        // The parent is opened anew beneath the root for each name, so mkdirat() gets a single
        // name and has no path to follow. For "a/b", "a" is made in the root and then "b" in "a".
        const UniqueFd parent = openFolderBeneath(root.get(), slash == std::string::npos ? std::string() : walked.substr(0, slash));
        if (!parent.valid())
            return false;
        // EEXIST is accepted although the thing there may be a file or a link; the next parent
        // opening, or the last one below, fails if it is no folder beneath the root.
        if (::mkdirat(parent.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return openFolderBeneath(root.get(), walked).valid();
}

int removeStalePartFiles(const QString& saveRoot, const QString& relative)
{
    const UniqueFd root = openSaveRoot(saveRoot);
    if (!root.valid())
        return 0;
    UniqueFd listing(openBeneath(root.get(), toNativePath(relative), O_RDONLY | O_DIRECTORY));
    if (!listing.valid())
        return 0;
    // The stream takes over the listing descriptor and closes it in closedir(), so a duplicate
    // serves fstatat() and unlinkat().
    const UniqueFd folder(::fcntl(listing.get(), F_DUPFD_CLOEXEC, 0));
    DIR* dir = ::fdopendir(listing.release());
    if (!dir || !folder.valid()) {
        if (dir)
            ::closedir(dir);
        return 0;
    }
    int removed = 0;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        // The length test asks for at least one character between prefix and suffix:
        // ".sorvane-.part" with its 14 characters stays, ".sorvane-1.part" may go.
        if (!name.starts_with(PartFilePrefix) || !name.ends_with(PartFileSuffix)
            || name.size() <= std::strlen(PartFilePrefix) + std::strlen(PartFileSuffix))
            continue;
        struct stat info {};
        // Links are not followed, so a link with a part file's name is no regular file and stays.
        // A file that cannot be removed is not counted.
        if (::fstatat(folder.get(), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && ::unlinkat(folder.get(), item->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace sorvane::LocalFiles
