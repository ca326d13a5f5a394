#pragma once

#include "core/ThreadAffinity.h"
#include "download/HeadRefusals.h"
#include "download/RunHost.h"
#include "download/RunResult.h"
#include "net/RetryPolicy.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace sorvane {

struct ArchiveHead;
class HttpClient;
class JobRunner;
struct TransferFindings;
struct TransferRequest;
class SiteLayout;

// The last row's inputs, as the run recorded them after its HEAD.
struct RowInputs {
    QString sourceUrl;
    QString localPath;
    std::int64_t size = 0;
    std::optional<std::chrono::sys_seconds> lastModified;
};

// The download run over the rows its host shows: for each checked row a HEAD
// (with the retry after a 302), the up-to-date test and the transfer on a
// worker, the failure question, Cancel; the host is told what happens.
class RunEngine {
public:
    RunEngine(HttpClient& client, const SiteLayout& site, RunHost& host, JobRunner& jobs);
    RunEngine(const RunEngine&) = delete;
    RunEngine& operator=(const RunEngine&) = delete;

    // The whole run, on the host's thread; returns when it has ended.
    RunResult run();
    // How requests that fail for a passing reason are tried again (default: 3 tries).
    void setRetryPolicy(const RetryPolicy& policy);
    // Whether a failed retry after a 302 to the HEAD ends the whole run (the
    // window's rule, the default) or fails only its row, which then is
    // reported and asked about like any failed row.
    void setRetryFailureEndsRun(bool endsRun);
    // Whether run() removes the part files a killed run left in the local
    // folders (the default). Lanes of one run share the folders: whoever
    // starts them removes those once, before any lane writes.
    void setRemovesStaleParts(bool removes) { removesStaleParts_ = removes; }
    // Whether run() puts the bodies it wrote on disk before it returns (the
    // default). Lanes of one run leave it to whoever started them, once at the
    // end, so that no lane's flush holds up the others' transfers.
    void setFlushesAtEnd(bool flushes) { flushesAtEnd_ = flushes; }
    // Whether each row begins with a HEAD (the window's protocol, the default)
    // or with its GET alone: a plain GET without a local copy, else one with
    // If-Modified-Since the copy's time, whose 304 (or a 200 of the same date
    // and length, its body unread) says the copy is current. A server that
    // answers such GETs with 200 again and again is asked with HEADs for the
    // rest of the run.
    void setHeadFirst(bool headFirst) { headFirst_ = headFirst; }
    // Conditional GETs of current copies that a server answers with 200, one
    // after another, before its rows go back to HEAD first.
    static constexpr int IgnoredConditionsBeforeHead = 3;

    // Cancel: stops the run when a connection is open or a request is under
    // way, ending that request at once. Safe from any thread.
    void requestCancel();
    // Stops the run whatever is under way (the window closes, a signal came).
    void stop();

    bool running() const { return running_; }
    bool cancelRequested() const { return cancelled_; }
    // A run has started on this engine: from then on its client's pages follow
    // redirects too, as the HEADs of the run do.
    bool hasStarted() const { return started_; }
    const RowInputs& lastInputs() const { return inputs_; }

private:
    struct RowJob;
    // The row's HEAD and transfer on the worker; the outcome as the row ended.
    RowOutcome runRowJob(int row, const QString& entry);
    // Counts, the question after a failure and the reports of a row that has ended.
    void finishRow(RowOutcome& outcome, RunResult& result);
    void abortTransfer();
    // The end of a run, however it ended: the kept connection closed, the bodies written put on disk.
    void endConnectionAndFlush(const RunResult& result, const QString& saveRoot);
    // A GET that ended on a 302 whose target failed, asked again at the Location.
    void retryAfter302(TransferRequest& request, const TransferFindings& found, ArchiveHead& head,
                       std::optional<RowOutcome>& transfer);
    // The host, for the calls its contract keeps on its own thread (checked
    // where thread checks are built in); the body progress goes to host_ directly.
    RunHost& host(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                  const char* function = __builtin_FUNCTION());

    HttpClient& client_;
    const SiteLayout& site_;
    RunHost& host_;
    JobRunner& jobs_;
    RowInputs inputs_;
    std::atomic<bool> cancelled_ {false};
    std::atomic<bool> jobInFlight_ {false};
    std::atomic<bool> running_ {false};
    RetryPolicy retry_;
    bool retryFailureEndsRun_ = true;
    bool removesStaleParts_ = true;
    bool flushesAtEnd_ = true;
    QSet<QString> sweptFolders_;  // folders cleared of part files a killed run left, this run
    HeadRefusals headRefusals_; // the servers that refused a HEAD this run
    bool headFirst_ = true;
    QHash<QString, int> conditionIgnoredBy_; // per server: 200s to conditional GETs of current copies in a row
    bool started_ = false;
    [[no_unique_address]] ThreadAffinity hostThread_;
};

} // namespace sorvane
