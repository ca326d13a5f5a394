#pragma once

#include "core/ThreadAffinity.h"
#include "download/HeadRefusals.h"
#include "download/RunHost.h"
#include "download/RunResult.h"
#include "net/RetryPolicy.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace sorvane {

class HttpClient;
class JobRunner;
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
    QSet<QString> sweptFolders_;  // folders cleared of part files a killed run left, this run
    HeadRefusals headRefusals_; // the servers that refused a HEAD this run
    bool started_ = false;
    [[no_unique_address]] ThreadAffinity hostThread_;
};

} // namespace sorvane
