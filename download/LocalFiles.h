#pragma once

#include "core/UniqueFd.h"

#include <QString>

#include <sys/stat.h>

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

// A path below the save folder that leads out of it through a link; what() names the link.
class LinkLeadsOutError : public PathError {
public:
    using PathError::PathError;
};

// Local files of the download run on this platform. Paths arrive as the
// program forms them (save root + entry, "\\" and "/" mixed).
namespace LocalFiles {

// The part files a body is written to before it takes the archive's name.
inline constexpr const char* PartFilePrefix = ".sorvane-";
inline constexpr const char* PartFileSuffix = ".part";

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
// With a save root and folder, the archive's folder is opened beneath the
// save root into *folder (see openArchiveFolder), a link leading out named.
struct ArchiveFolder;
std::string checkedArchivePath(const QString& path, const QString& saveRoot = {},
                               std::optional<ArchiveFolder>* folder = nullptr);

// The folder part of a native path: "." for a bare name, "/" for the root.
std::string folderOf(const std::string& native);

// The instant a copy's modification time is held against, and a fetched body
// is stamped with: the server's Last-Modified, or, when the server gave none,
// 1899-12-30 00:00 local time, the stamp such a file has always been given.
std::chrono::sys_seconds stampFor(std::optional<std::chrono::sys_seconds> serverDate);
// The up-to-date rule: a copy modified at or after that instant needs no fetch.
bool isCurrent(const timespec& modified, std::optional<std::chrono::sys_seconds> serverDate);
timespec timespecOf(std::chrono::sys_seconds instant);

// Paths below the save folder are opened beneath it: openat2() with
// RESOLVE_BENEATH where the kernel has it, else one component at a time with
// O_NOFOLLOW (a link is then never followed). A link inside the tree that stays
// inside may be followed; one that leads out, or an absolute one, fails.
// SORVANE_OPEN_BENEATH=components keeps to the second way (tests run both).

// A folder of the save tree: relative is '/'-separated below the root open at
// rootFd ("" or "." for the root itself). Returns an O_PATH descriptor, or an
// invalid one with errno set (EXDEV: the path leads out of the save folder).
UniqueFd openFolderBeneath(int rootFd, const std::string& relative);

// The first link on relative below rootFd ("" when none): what a path that
// leads out goes through, to name it.
std::string firstLinkOn(int rootFd, const std::string& relative);

// The save root itself, as the user named it (a link there is the user's own
// choice and is followed). Invalid with errno set when it is no folder.
UniqueFd openSaveRoot(const QString& saveRoot);

// The entry's folder opened beneath the save root, where its body is written.
struct ArchiveFolder {
    UniqueFd root;          // the save root
    UniqueFd folder;        // the archive's folder, beneath it
    std::string relFolder;  // its path below the root ("" for the root)
    std::string name;       // the archive's name there
    std::string shownRoot;  // the save root's native path, for messages
};
// Opens the folder of native (a path below the native save root rootNative).
// Throws PathError: "指定されたパスが見つかりません" when there is no such
// folder, or a message naming the link when the path leads out.
ArchiveFolder openArchiveFolder(const std::string& rootNative, const std::string& native);

// Whether folder is still the folder that relFolder names beneath root: a link
// swapped in meanwhile makes it another. Throws PathError naming the link.
void checkStillBeneath(const ArchiveFolder& folder);

// The archive's own file, as fstatat would give it: a link at the name that
// stays inside the folder is followed; one that leads out, or any link when
// links are not followed, counts as no copy (it is replaced, never written
// through). False when there is no copy.
bool statArchive(const ArchiveFolder& folder, struct stat& info);

// Makes relative ('/'-separated) and its missing parents below the save root,
// each beneath it; false when one cannot be made or leads out.
bool makeFoldersBeneath(const QString& saveRoot, const QString& relative);

// Removes the part files (".sorvane-*.part", regular files only) a killed run
// left in the folder relative below the save root; only safe while this run
// holds the save folder's lock and before it writes any. Returns how many went.
int removeStalePartFiles(const QString& saveRoot, const QString& relative);


} // namespace LocalFiles
} // namespace sorvane
