/*
 * Settles one row by checks that go from cheap to costly: the entry's text, then a HEAD, then a
 * stat of the local copy. The first check that decides returns at once; the outcome starts as
 * Failed, so a failing path only adds its reason. Servers that refuse a HEAD are remembered
 * between probes without a lock, so calls on one object must not overlap.
 */
#include "cli/DryRun.h"

#include "catalogue/SiteLayout.h"
#include "core/Text.h"
#include "download/ArchiveHead.h"
#include "download/LocalFiles.h"

#include <sys/stat.h>

#include <utility>

namespace sorvane {

namespace {

const QString NoHeadNote = QStringLiteral("the server takes no HEAD: a conditional GET would decide");

} // namespace

// client and site are kept as references and must outlive this object.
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
    outcome.result = RowResult::Failed;
    // Both checks on the entry come before any request and before localPath is set, so a row
    // refused here has no path.
    if (!LocalFiles::entryStaysInside(entry)) {
        outcome.reason = QStringLiteral("the entry leaves the save folder");
        return outcome;
    }
    if (text::hasControl(entry)) {
        outcome.reason = QStringLiteral("the entry holds a control character");
        return outcome;
    }

    // The key is the server of the row's first address, not of a redirect's target: outcome.url
    // becomes finalUrl only further down.
    if (!headRefusedBy_.isEmpty() && headRefusedBy_.contains(authorityOf(outcome.url))) {
        outcome.localPath = SiteLayout::localPath(saveFolder_, entry);
        outcome.result = RowResult::Fetched;
        outcome.reason = NoHeadNote;
        return outcome;
    }
    const ArchiveHead head = headArchive(client_, outcome.url, retry_);
    outcome.retries = head.retries;
    if (!head.ok && head.refused) {
        // The run would ask with a conditional GET, which only the server can answer.
        headRefusedBy_.insert(authorityOf(outcome.url));
        outcome.localPath = SiteLayout::localPath(saveFolder_, entry);
        outcome.result = RowResult::Fetched;
        outcome.reason = NoHeadNote;
        return outcome;
    }
    if (!head.ok) {
        outcome.reason = head.reason;
        return outcome;
    }
    outcome.localPath = SiteLayout::localPath(saveFolder_, entry);
    outcome.url = head.finalUrl;
    outcome.serverSize = head.size;
    outcome.serverDate = head.lastModified;

    const std::string native = LocalFiles::toNativePath(outcome.localPath);
    struct stat info {};
    if (native.empty() || ::stat(native.c_str(), &info) != 0) {
        outcome.result = RowResult::Fetched; // no copy yet
        return outcome;
    }
    if (!S_ISREG(info.st_mode)) {
        outcome.reason = QStringLiteral("a folder or other non-file is in the way: ") + QString::fromStdString(native);
        return outcome;
    }
    // A negative size means none was announced, and the date alone decides. With 700 announced and
    // 500 on disk the copy is not current, whatever its date.
    const bool sameSize = head.size < 0 || info.st_size == head.size;
    if (sameSize && LocalFiles::isCurrent(info.st_mtim, head.lastModified)) {
        outcome.result = RowResult::UpToDate;
        return outcome;
    }
    // True when nobody has a write bit: 0444 & 0222 is 0, while 0644 leaves 0200 and goes on.
    // Because this follows the date rule, a current read-only copy still counts as up to date.
    if ((info.st_mode & 0222) == 0) {
        outcome.reason = QStringLiteral("the local copy is read-only: ") + QString::fromStdString(native);
        return outcome;
    }
    outcome.result = RowResult::Fetched;
    return outcome;
}

} // namespace sorvane
