/*
 * Works out, row by row, the outcome a run would report, leaving the disk untouched. probe()
 * refuses bad entries, answers repeats from the archives already counted as fetched, then asks the
 * server and hands the announced size and date to judgeCopy(), which holds them against the local
 * copy. Rows should come in the run's order through one object, because wouldFetch_ and
 * headRefusals_ carry what earlier rows showed over to later ones.
 */
#include "download/DryRun.h"

#include "catalogue/SiteLayout.h"
#include "download/ArchiveHead.h"
#include "download/LocalFiles.h"
#include "download/RowJudgement.h"

#include <QFileInfo>

#include <filesystem>
#include <utility>

namespace sorvane {

namespace {

const QString NoHeadNote = QStringLiteral("the server takes no HEAD: a conditional GET would decide");

// One file for every spelling of its entry ("\\" or "/", "." or doubled separators).
std::string archiveKey(const QString& localPath)
{
    // The normalising is textual only, so links are not resolved and the file need not exist:
    // "a\\.\\b" and "a//b" both give "a/b".
    return std::filesystem::path(LocalFiles::toNativePath(localPath)).lexically_normal().string();
}

// The folders a run makes beneath the save root before its first row.
bool runMakesFolderOf(const QString& entry)
{
    QString folder = entry;
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Without a separator lastIndexOf() gives -1, and left(-1) would return the whole entry; the
    // floor of 0 makes the folder empty instead.
    folder = folder.left(std::max<qsizetype>(0, folder.lastIndexOf(QLatin1Char('\\'))));
    for (const QString& made : SiteLayout::localFolders()) {
        if (folder.compare(made, Qt::CaseSensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

DryRun::DryRun(HttpClient& client, const SiteLayout& site, const RetryPolicy& retry, QString saveFolder)
    : client_(client), site_(site), retry_(retry), saveFolder_(std::move(saveFolder))
{
}

RowOutcome DryRun::probe(int row, const QString& entry)
{
    RowOutcome outcome;
    outcome.row = row;
    outcome.entry = entry;
    outcome.url = site_.downloadUrl(entry);
    // Failed is the starting value, so the early returns below only have to add a reason and a
    // cause.
    outcome.result = RowResult::Failed;
    if (const auto refused = RowJudgement::refuseEntry(entry)) {
        outcome.reason = refused->reason;
        outcome.cause = refused->cause;
        return outcome;
    }
    outcome.localPath = SiteLayout::localPath(saveFolder_, entry);
    if (wouldFetch_.count(archiveKey(outcome.localPath)) != 0) {
        // The run fetched this archive at its first listing: now it is current.
        outcome.result = RowResult::UpToDate;
        return outcome;
    }

    const ArchiveHead head = headOrConditionalGet(client_, outcome.url, !headRefusals_.refusedBy(outcome.url), retry_);
    outcome.retries = head.retries;
    if (head.conditional) {
        // The run would ask with a conditional GET, which only the server can answer.
        if (head.refused)
            headRefusals_.noteRefusal(outcome.url);
        // This returns before the local copy is looked at and without an insert into wouldFetch_,
        // so a second listing is asked about again.
        outcome.result = RowResult::Fetched;
        outcome.reason = NoHeadNote;
        return outcome;
    }
    if (!head.ok) {
        outcome.localPath.clear();
        outcome.reason = head.reason;
        outcome.cause = head.cause;
        return outcome;
    }
    outcome.url = head.finalUrl;
    outcome.serverSize = head.size;
    outcome.serverDate = head.lastModified;
    judgeCopy(outcome, entry, head.size, head.lastModified);
    if (outcome.result == RowResult::Fetched)
        wouldFetch_.insert(archiveKey(outcome.localPath));
    return outcome;
}

void DryRun::judgeCopy(RowOutcome& outcome, const QString& entry, std::int64_t size,
                       const std::optional<std::chrono::sys_seconds>& date)
{
    const QString saveRoot = SiteLayout::saveRoot(saveFolder_);
    const std::string native = LocalFiles::toNativePath(outcome.localPath);
    if (!native.empty() && runMakesFolderOf(entry)
        && !QFileInfo(QString::fromStdString(LocalFiles::folderOf(native))).exists()) {
        outcome.result = RowResult::Fetched; // the run makes the folder first: no copy yet
        return;
    }
    RowJudgement::LocalCopy copy;
    std::optional<RowRefusal> refused = RowJudgement::findLocalCopy(outcome.localPath, saveRoot, copy);
    // Being current is tested before refuseReplacing(), so a copy that could not be replaced still
    // counts as up to date when no fetch is needed.
    if (!refused && RowJudgement::isCurrent(copy, size, date)) {
        outcome.result = RowResult::UpToDate;
        return;
    }
    if (!refused)
        refused = RowJudgement::refuseReplacing(copy);
    // A refusal leaves the result at the Failed that probe() set.
    if (refused) {
        outcome.reason = refused->reason;
        outcome.cause = refused->cause;
        return;
    }
    outcome.result = RowResult::Fetched;
}

} // namespace sorvane
