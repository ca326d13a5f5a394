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
#include <system_error>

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
    return path.size() >= 2 && text::isAsciiAlpha(path[0].unicode()) && path[1] == QLatin1Char(':');
}

bool isBlank(const QString& path)
{
    for (const QChar c : path) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The system's own limits: a component longer than NAME_MAX bytes or a whole
// path of PATH_MAX bytes or more (the terminating NUL must fit).
bool beyondSystemLimits(const std::string& native)
{
    if (native.size() >= PATH_MAX)
        return true;
    std::size_t start = 0;
    while (start <= native.size()) {
        std::size_t end = native.find('/', start);
        if (end == std::string::npos)
            end = native.size();
        if (end - start > NAME_MAX)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// The folder part of a native path: "." for a bare name, "/" for the root.
std::string folderOf(const std::string& native)
{
    const std::size_t slash = native.rfind('/');
    if (slash == std::string::npos)
        return std::string(1, '.');
    return native.substr(0, slash == 0 ? 1 : slash);
}

std::string checkedArchivePath(const QString& path)
{
    if (isBlank(path) || path.contains(QChar(0)))
        throw PathError(InvalidCharsMessage);
    const std::string native = toNativePath(path);
    if (native.empty())
        throw PathError(PathNotFoundMessage);
    if (beyondSystemLimits(native))
        throw PathError(PathTooLongMessage);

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
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return std::chrono::sys_seconds(-LocalEpochBefore1970 - std::chrono::seconds(local.tm_gmtoff));
}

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
    if (startsWithDrive(path) || path.contains(QChar(0)))
        return {};
    QString native = path;
    native.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return native.toStdString();
}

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
    const UniqueFd fd(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::syncfs(fd.get()) == 0;
}

bool makeFolders(const QString& path)
{
    const std::string native = toNativePath(path);
    if (native.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(native, error);
    if (error)
        return false;
    return std::filesystem::is_directory(native, error);
}

} // namespace sorvane::LocalFiles
