#include "download/RunEngine.h"

#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "core/Text.h"
#include "download/ArchiveHead.h"
#include "download/ArchiveTransfer.h"
#include "download/LocalFiles.h"
#include "download/RowJudgement.h"
#include "net/HttpClient.h"
#include "net/HttpTarget.h"
#include "net/UnreachableHosts.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace sorvane {

namespace {

// The folder an entry's file goes in, relative to the save root ("" for none).
QString entryFolder(const QString& entry)
{
    const qsizetype last = std::max(entry.lastIndexOf(QLatin1Char('\\')), entry.lastIndexOf(QLatin1Char('/')));
    return last > 0 ? entry.left(last) : QString();
}

// Either separator names the same folder.
QString folderKey(const QString& folder)
{
    QString key = folder;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key;
}

// An error that ends the whole run (the retry after a 302 failed), with the row it ended at.
struct RunEndingError {
    QString message;
    RowOutcome outcome;
};


} // namespace

RunEngine::RunEngine(HttpClient& client, const SiteLayout& site, RunHost& host, JobRunner& jobs)
    : client_(client), site_(site), host_(host), jobs_(jobs), retry_(RetryPolicy::byDefault())
{
}

void RunEngine::setRetryPolicy(const RetryPolicy& policy)
{
    retry_ = policy;
}

void RunEngine::setRetryFailureEndsRun(bool endsRun)
{
    retryFailureEndsRun_ = endsRun;
}

RunHost& RunEngine::host(const char* file, int line, const char* function)
{
#ifdef SORVANE_THREAD_CHECKS
    hostThread_.assertOnOwner(file, line, function);
#else
    (void)file, (void)line, (void)function;
#endif
    return host_;
}

RunResult RunEngine::run()
{
    hostThread_.bindToCurrentThread(); // the host's thread is the one that runs the run
    running_ = true;
    started_ = true;
    cancelled_ = false;
    headRefusals_.clear();
    conditionIgnoredBy_.clear();
    struct NotRunning {
        std::atomic<bool>& flag;
        ~NotRunning() { flag = false; }
    } notRunning {running_};

    RunResult result;
    for (int i = 0; i < host().rowCount(); ++i)
        result.total += host().rowChecked(i) ? 1 : 0;
    host().showFileProgress(0, result.total);

    const QString saveRoot = SiteLayout::saveRoot(host().saveFolderText());
    // Made beneath the save root (a folder that cannot be made shows at its
    // rows); what a killed run left in them goes, as this run holds the lock.
    sweptFolders_.clear();
    for (const QString& folder : SiteLayout::localFolders()) {
        LocalFiles::makeFoldersBeneath(saveRoot, folder);
        if (removesStaleParts_)
            LocalFiles::removeStalePartFiles(saveRoot, folder);
        sweptFolders_.insert(folderKey(folder));
    }

    try {
        const int rows = host().rowCount();
        for (int i = 0; i < rows && i < host().rowCount() && !cancelled_; ++i) {
            if (!host().claimRow(i))
                continue;
            host().showStatus({RunStatus::Stage::RowStarted, result.processed + 1, result.total});
            const QString entry = host().rowText(i);
            result.currentEntry = entry;
            host().selectRow(i);
            RowOutcome outcome = runRowJob(i, entry);
            finishRow(outcome, result);
            if (cancelled_)
                break;
        }
    } catch (const RunEndingError& e) {
        endConnectionAndFlush(result, saveRoot);
        // The row that ended the run is reported like any failed row, without the question.
        result.count(e.outcome);
        host_.rowFinished(e.outcome);
        result.error = e.message;
        result.errorCause = e.outcome.cause;
        return result;
    }

    endConnectionAndFlush(result, saveRoot);
    result.cancelled = cancelled_;
    if (result.cancelled)
        host().showStatus({RunStatus::Stage::Stopped, result.processed + 1, result.total});
    else
        host().showStatus({RunStatus::Stage::Finished, result.processed, result.total});
    return result;
}

void RunEngine::endConnectionAndFlush(const RunResult& result, const QString& saveRoot)
{
    // The connection kept across rows ends with the run, and its bodies are on
    // disk before the run says it has finished: after a power loss no name
    // stands over a body the disk never got. A run that wrote no body has
    // nothing to flush. The flush runs as a job: on a busy disk it takes
    // hundreds of milliseconds, during which a window serves its events.
    client_.closeConnection();
    if (result.fetched > 0 && flushesAtEnd_)
        jobs_.run([&saveRoot] { LocalFiles::flushFileSystemOf(saveRoot); });
}

RowOutcome RunEngine::runRowJob(int row, const QString& entry)
{
    inputs_.sourceUrl = site_.downloadUrl(entry);
    host().showBytes(0);

    RowOutcome outcome;
    // An entry comes from the site's pages: one refused is never requested
    // and never written; it fails like a HEAD.
    if (const auto refused = RowJudgement::refuseEntry(entry)) {
        outcome.reason = refused->reason;
        outcome.cause = refused->cause;
    } else {
        // The HEAD and the transfer it leads to are one job: one hand-over to
        // the worker per row. The save folder is read first, on this thread;
        // it cannot change while a run is on.
        const QString localPath = SiteLayout::localPath(host().saveFolderText(), entry);
        const QString saveRoot = SiteLayout::saveRoot(host().saveFolderText());
        const QString requested = inputs_.sourceUrl;
        // An entry in a folder of its own below one of those: that folder too
        // is swept, once a run, before anything is written there.
        QString sweep;
        if (removesStaleParts_) {
            const QString folder = entryFolder(entry);
            if (!folder.isEmpty() && !sweptFolders_.contains(folderKey(folder))) {
                sweptFolders_.insert(folderKey(folder));
                sweep = folder;
            }
        }
        ArchiveHead head;
        std::optional<RowOutcome> transfer; // none when the HEAD failed or Cancel came after it
        TransferFindings found;
        jobInFlight_ = true;
        const bool headRefused = headRefusals_.refusedBy(requested);
        const QString server = headFirst_ ? QString() : UnreachableHosts::authorityOf(requested);
        const bool getFirst = !headFirst_ && conditionIgnoredBy_.value(server) < IgnoredConditionsBeforeHead;
        jobs_.run([&] {
            if (cancelled_)
                return; // stopped before its first request: nothing is asked for
            head = headOrConditionalGet(client_, requested, !headRefused && !getFirst, retry_, &cancelled_);
            if (!head.ok || head.runEnding || cancelled_)
                return;
            if (!sweep.isEmpty())
                LocalFiles::removeStalePartFiles(saveRoot, sweep);
            TransferRequest request;
            request.url = head.finalUrl;
            request.localPath = localPath;
            request.saveRoot = saveRoot;
            request.announcedSize = head.size;
            request.lastModified = head.lastModified;
            request.acceptsRanges = head.acceptsRanges;
            request.etag = head.etag;
            request.retry = retry_;
            request.stop = &cancelled_;
            request.conditional = head.conditional;
            request.onBodyBegin = [this](std::int64_t announced) { host_.beginBytes(announced); };
            request.onBodyProgress = [this](std::int64_t received) { host_.showBytes(received); };
            transfer = transferArchive(client_, request, found);
            if (getFirst && found.failedAfter302 && !cancelled_)
                retryAfter302(request, found, head, transfer);
        });
        jobInFlight_ = false;
        if (getFirst && found.conditionIgnored)
            ++conditionIgnoredBy_[server];
        else if (getFirst && found.conditionHonoured)
            conditionIgnoredBy_.remove(server);
        if (head.refused)
            headRefusals_.noteRefusal(requested);
        if (head.runEnding && !retryFailureEndsRun_) {
            // Only this row fails: it is reported and asked about like any other.
            head.reason = *head.runEnding;
            head.runEnding.reset();
        }
        if (head.runEnding) {
            outcome.row = row;
            outcome.entry = entry;
            outcome.url = requested;
            outcome.reason = *head.runEnding;
            outcome.cause = head.cause;
            outcome.retries = head.retries;
            throw RunEndingError {*head.runEnding, outcome};
        }
        if (transfer) {
            outcome = std::move(*transfer);
            inputs_ = {head.finalUrl, localPath, head.size, head.lastModified};
        } else {
            outcome.reason = head.reason;
            outcome.cause = head.cause;
        }
        // The HEAD's tries come before the GET's.
        outcome.retries.insert(outcome.retries.begin(), head.retries.begin(), head.retries.end());
    }
    outcome.row = row;
    outcome.entry = entry;
    if (outcome.url.isEmpty())
        outcome.url = inputs_.sourceUrl; // the HEAD failed: the URL asked for
    return outcome;
}

void RunEngine::retryAfter302(TransferRequest& request, const TransferFindings& found, ArchiveHead& head,
                              std::optional<RowOutcome>& transfer)
{
    // The target of a 302 that failed is asked for once more, outside the
    // redirect rule (never from https down to http); its failure is the one
    // that may end the run, as after a HEAD.
    const RowOutcome first = std::move(*transfer);
    transfer.reset();
    head.cause = RowFailureCause::of(RowFailure::Http);
    head.cause.httpKind = HttpFailure::Kind::Redirect;
    head.cause.httpStatus = first.cause.httpStatus;
    head.retries = first.retries;
    try {
        const HttpUrl base = HttpTarget::resolve(found.answeredBy, nullptr);
        const HttpUrl target = HttpTarget::resolve(found.location, &base);
        HttpTarget::refuseDowngrade(base, target);
        request.url = target.uri();
        RowOutcome again = transferArchive(client_, request);
        again.retries.insert(again.retries.begin(), first.retries.begin(), first.retries.end());
        head.retries.clear();
        if (again.result != RowResult::Failed || again.cause.failure == RowFailure::TooManyRedirects || cancelled_) {
            transfer = std::move(again);
            return;
        }
        head.cause = again.cause;
        head.retries = again.retries;
        head.reason = again.reason;
    } catch (const HttpError& e) {
        head.reason = QString::fromUtf8(e.what());
    }
    head.ok = false;
    if (!cancelled_)
        head.runEnding = head.reason;
}

void RunEngine::finishRow(RowOutcome& outcome, RunResult& result)
{
    // A row that a stop ended on its way did not fail: it is counted as stopped.
    if (outcome.result == RowResult::Failed && cancelled_) {
        outcome.reason = QStringLiteral("cancelled");
        outcome.cause = RowFailureCause::of(RowFailure::Cancelled);
    }
    result.count(outcome);

    if (cancelled_) {
        host().rowFinished(outcome); // a stopped row gets no question and is not counted as processed
        return;
    }
    if (outcome.result == RowResult::Failed) {
        const AfterFailure answer = host().askAfterFailure(outcome);
        host().rowFinished(outcome);
        if (answer == AfterFailure::Stop) {
            cancelled_ = true;
            return;
        }
    } else {
        host().rowFinished(outcome);
    }
    ++result.processed;
    host().showFileProgress(result.processed, result.total);
}

void RunEngine::abortTransfer()
{
    cancelled_ = true;
    client_.abort();
}

void RunEngine::requestCancel()
{
    if (client_.hasOpenConnection() || jobInFlight_)
        abortTransfer();
}

void RunEngine::stop()
{
    if (running_ || client_.hasOpenConnection())
        abortTransfer();
}

} // namespace sorvane
