#pragma once

#include "download/RunHost.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

namespace sorvane {

class HttpClient;
class JobRunner;
class SiteLayout;

// How a run ended, for the front end's summary.
struct RunResult {
    std::int32_t total = 0;     // rows checked when the run began
    std::int32_t processed = 0; // rows that came to their end
    bool cancelled = false;
    QString currentEntry;       // the last checked row the walk reached
    int fetched = 0;
    int upToDate = 0;
    int failed = 0;
    std::int64_t fetchedBytes = 0;
    std::optional<QString> error; // an error that ended the run early

    // "ダウンロードが終了しました", or the entry and "でダウンロードを中止しました".
    QString summaryText() const;
};

// The last row's inputs, as the run recorded them after its HEAD.
struct RowInputs {
    QString sourceUrl;
    QString localPath;
    std::int64_t size = 0;
    double lastModified = 0;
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

    // Cancel: stops the run when a connection is open or a request is under
    // way, ending that request at once. Safe from any thread.
    void requestCancel();
    // Stops the run whatever is under way (the window closes, a signal came).
    void stop();

    bool running() const { return running_; }
    bool cancelRequested() const { return cancelled_; }
    const RowInputs& lastInputs() const { return inputs_; }

private:
    struct HeadResult;
    HeadResult head(const QString& url);
    void processRow(int row, RunResult& result);
    void abortTransfer();

    HttpClient& client_;
    const SiteLayout& site_;
    RunHost& host_;
    JobRunner& jobs_;
    RowInputs inputs_;
    std::atomic<bool> cancelled_ {false};
    std::atomic<bool> jobInFlight_ {false};
    std::atomic<bool> running_ {false};
};

} // namespace sorvane
