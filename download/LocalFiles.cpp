#include "download/LocalFiles.h"

#include "core/DateTimeValue.h"
#include "core/Text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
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

// One formula for reading a file time back, shared by the reader and the stamping,
// so the stamping can make sure of what the reader will see.
double unixSecondsOf(const timespec& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Whole milliseconds as a normalised timespec (0 <= tv_nsec < 1e9, also before 1970).
timespec timespecOfMilliseconds(std::int64_t ms)
{
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    timespec time {};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>(rest * 1000000);
    return time;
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

timespec modificationTimeFor(double localDateTime)
{
    const double seconds = DateTimeValue::toUnixSeconds(localDateTime);
    std::int64_t ms = std::isfinite(seconds) ? std::llround(seconds * 1000.0) : 0;
    // Rounding may land a hair below the value; the up-to-date test reads the
    // time back and compares with >=, so step up to the first millisecond that
    // reads back as at least the value.
    for (int step = 0; step < 4; ++step) {
        const timespec candidate = timespecOfMilliseconds(ms);
        if (DateTimeValue::fromUnixSeconds(unixSecondsOf(candidate)) >= localDateTime)
            break;
        ++ms;
    }
    return timespecOfMilliseconds(ms);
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

double lastWriteLocalOf(const timespec& modified)
{
    return DateTimeValue::fromUnixSeconds(unixSecondsOf(modified));
}

} // namespace sorvane::LocalFiles
