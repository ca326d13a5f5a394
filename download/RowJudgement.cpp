#include "download/RowJudgement.h"

#include "core/Text.h"

namespace sorvane::RowJudgement {

namespace {

QString text(const char* s)
{
    return QString::fromUtf8(s);
}

RowRefusal refusal(RowFailure failure, const QString& reason)
{
    return {reason, RowFailureCause::of(failure)};
}

} // namespace

std::optional<RowRefusal> refuseEntry(const QString& entry)
{
    if (!LocalFiles::entryStaysInside(entry))
        return refusal(RowFailure::EntryLeavesSaveFolder, QStringLiteral("the entry leaves the save folder"));
    // No archive is named so: such a name is neither asked for nor made a file name.
    if (Text::hasControl(entry))
        return refusal(RowFailure::EntryHasControl, QStringLiteral("the entry holds a control character"));
    return std::nullopt;
}

std::optional<RowRefusal> findLocalCopy(const QString& localPath, const QString& saveRoot, LocalCopy& copy)
{
    // The archive's folder is opened beneath the save root: a link that leads
    // out of it fails the row, and the body is written relative to the folder.
    try {
        copy.native = LocalFiles::checkedArchivePath(localPath, saveRoot, &copy.folder);
    } catch (const LinkLeadsOutError& e) {
        return refusal(RowFailure::LinkLeadsOut, text(e.what()) + QStringLiteral(": ") + localPath);
    } catch (const PathError& e) {
        return refusal(RowFailure::PathRefused, text(e.what()) + QStringLiteral(": ") + localPath);
    }
    copy.exists = copy.folder ? LocalFiles::statArchive(*copy.folder, copy.info)
                              : ::stat(copy.native.c_str(), &copy.info) == 0;
    copy.isFile = copy.exists && S_ISREG(copy.info.st_mode);
    copy.readOnly = copy.isFile && (copy.info.st_mode & 0222) == 0;
    return std::nullopt;
}

bool isCurrent(const LocalCopy& copy, std::int64_t serverSize, std::optional<std::chrono::sys_seconds> serverDate)
{
    // A copy of another size than the server's is not the server's file,
    // whatever its date (a body cut short before a crash, say).
    if (!copy.isFile)
        return false;
    const bool sameSize = serverSize < 0 || copy.info.st_size == serverSize;
    return sameSize && LocalFiles::isCurrent(copy.info.st_mtim, serverDate);
}

std::optional<RowRefusal> refuseReplacing(const LocalCopy& copy)
{
    if (copy.exists && !copy.isFile)
        return refusal(RowFailure::NotAFile, QStringLiteral("a folder or other non-file is in the way: ") + copy.shownPath());
    // A copy the user made read-only stays as it is.
    if (copy.readOnly)
        return refusal(RowFailure::ReadOnlyCopy, QStringLiteral("the local copy is read-only: ") + copy.shownPath());
    return std::nullopt;
}

} // namespace sorvane::RowJudgement
