#pragma once

#include "download/RunHost.h"
#include "net/RetryPolicy.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane {

class HttpClient;

// What the worker is given for one archive: the HEAD's findings and where the copy lives.
struct TransferRequest {
    QString url;                     // the final URL of the HEAD
    QString localPath;               // save root + entry
    QString saveRoot;                // the save root: localPath is opened beneath it ("": as it is)
    std::int64_t announcedSize = -1; // Content-Length of the HEAD, -1 when none
    std::optional<std::chrono::sys_seconds> lastModified; // Last-Modified of the HEAD
    bool acceptsRanges = false; // the HEAD said "Accept-Ranges: bytes"
    QString etag;               // the HEAD's ETag
    RetryPolicy retry;          // how a GET that fails for a passing reason is tried again
    // The server refuses HEAD: the GET itself asks whether the copy is current
    // (If-Modified-Since the copy's time) and its answer stands for the HEAD's.
    bool conditional = false;
    // Body progress, on the worker thread: the announced size as the body
    // begins, then the bytes received so far.
    std::function<void(std::int64_t announcedSize)> onBodyBegin;
    std::function<void(std::int64_t received)> onBodyProgress;
    // Set before the client's abort() by whoever stops the run: no GET begins after it.
    const std::atomic<bool>* stop = nullptr;
};

// The worker's body for one archive, run on a worker thread. The local copy is
// replaced only by a complete body: the body goes to a new file beside it,
// which is stamped with the server's date (the GET's Last-Modified, else the
// HEAD's) and then renamed over the copy; on
// every other outcome the copy, its time and the folder stay as they were.
// A GET that fails for a passing reason is tried again as the policy says;
// when the server takes ranges and names the version (ETag or Last-Modified),
// a cut body is asked for from where it stopped and appended.
// With conditional, a 304, or a 200 whose date is not newer than the copy's
// (a server that ignores the condition: its body is not read), means current.
// A connection the server keeps is kept for the next row; after a failed
// transfer it is closed. Never throws. The outcome has its result, bytes,
// reason, URL, local path and the server's values; the row is the caller's.
RowOutcome transferArchive(HttpClient& client, const TransferRequest& request);

// What a transfer learnt beyond its outcome, for the run's choices on later rows.
struct TransferFindings {
    // A conditional GET found the copy current: by a 304 (the server honours
    // the condition), or by a 200 of the same date and length whose body was
    // left unread (the server ignored it).
    bool conditionHonoured = false;
    bool conditionIgnored = false;
    // The GET ended on a 302 whose target failed: asked again at the Location,
    // read against the URL that answered, as a HEAD's 302 is.
    bool failedAfter302 = false;
    QString location;
    QString answeredBy; // the URL that answered 302
};
RowOutcome transferArchive(HttpClient& client, const TransferRequest& request, TransferFindings& findings);

} // namespace sorvane
