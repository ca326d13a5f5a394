#pragma once

#include <QString>

#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace sorvane {

// A file operation refused with one of the platform's path messages
// ("指定されたパスが見つかりません" and the like).
class PathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Local files of the download run on this platform. Paths arrive as the
// program forms them (save root + entry, "\\" and "/" mixed).
namespace LocalFiles {

// "\\" read as "/"; an empty save root means "/"; a drive-letter path such as
// "D:\\000\\x" names a drive that does not exist here and yields "" (nothing may be made there).
std::string toNativePath(const QString& path);

// Whether entry, put below the save root, stays inside it (no "..", no absolute path, no drive).
bool entryStaysInside(const QString& entry);

// Creates a folder with its missing parents; the outcome is ignored by callers, so returns it.
bool makeFolders(const QString& path);

// Writes to disk everything of the file system that holds the folder (one
// syncfs: at the end of a run, far cheaper than a flush per file); false when
// the folder cannot be opened or the disk refused.
bool flushFileSystemOf(const QString& folder);

// The checks an archive's path gets before a transfer, short of the file's own
// existence: blank or invalid characters, too long, no such folder. Throws
// PathError with the platform's message; returns the native path.
std::string checkedArchivePath(const QString& path);

// The folder part of a native path: "." for a bare name, "/" for the root.
std::string folderOf(const std::string& native);

// The instant a copy's modification time is held against, and a fetched body
// is stamped with: the server's Last-Modified, or, when the server gave none,
// 1899-12-30 00:00 local time, the stamp such a file has always been given.
std::chrono::sys_seconds stampFor(std::optional<std::chrono::sys_seconds> serverDate);
// The up-to-date rule: a copy modified at or after that instant needs no fetch.
bool isCurrent(const timespec& modified, std::optional<std::chrono::sys_seconds> serverDate);
timespec timespecOf(std::chrono::sys_seconds instant);


} // namespace LocalFiles
} // namespace sorvane
