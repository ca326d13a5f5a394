#pragma once

#include "download/LocalFiles.h"
#include "download/RunHost.h"

#include <QString>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvane {

// Why a row fails before anything is written, in the engine's words and as codes.
struct RowRefusal {
    QString reason;
    RowFailureCause cause;
};

// The row's judgement, made once for the run, the conditional GET and the dry
// run alike: whether its entry may be asked for, the local copy as found
// beneath the save folder, and whether that copy is current.
namespace RowJudgement {

// An entry from the site's pages that would leave the save folder, or holds a
// control character, is never requested and never written.
std::optional<RowRefusal> refuseEntry(const QString& entry);

// The local copy at localPath, found beneath the save root (a link leading
// out refuses the row, as does a path the file system cannot take).
struct LocalCopy {
    std::string native;                           // the path as the file system sees it
    std::optional<LocalFiles::ArchiveFolder> folder; // the archive's folder, opened beneath the save root
    bool exists = false;                          // something stands at the path
    bool isFile = false;                          // a regular file: a copy
    bool readOnly = false;                        // a copy without any write bit
    struct stat info {};

    QString shownPath() const { return QString::fromStdString(native); }
};
// The copy, or why the row fails; saveRoot "" takes localPath as it is.
std::optional<RowRefusal> findLocalCopy(const QString& localPath, const QString& saveRoot, LocalCopy& copy);

// The up-to-date rule: a copy of the server's size (when it gives one)
// modified at or after the server's date (LocalFiles::isCurrent) needs no fetch.
bool isCurrent(const LocalCopy& copy, std::int64_t serverSize, std::optional<std::chrono::sys_seconds> serverDate);

// What stands in the way of replacing a copy that is not current: a folder
// or other non-file at the path, or a copy the user made read-only.
std::optional<RowRefusal> refuseReplacing(const LocalCopy& copy);

} // namespace RowJudgement
} // namespace sorvane
