#pragma once

#include <QString>

#include <cstdint>

namespace sorvane {

class HttpClient;

// What the worker is given for one archive.
struct TransferRequest {
    QString url;                     // the final URL of the HEAD
    QString localPath;               // save root + entry
    std::int64_t announcedSize = -1; // Content-Length of the HEAD, -1 when none
    double lastModified = 0;         // Last-Modified of the HEAD as a date-time value
};

enum class TransferResult { UpToDate, Fetched, Failed };

struct TransferOutcome {
    TransferResult result = TransferResult::Failed;
    std::int64_t bytes = 0;
    QString reason; // why it failed
};

// The worker's body for one archive, run on a worker thread. The local copy is
// replaced only by a complete body: the body goes to a new file beside it,
// which is stamped with the server's date and then renamed over the copy; on
// every other outcome the copy, its time and the folder stay as they were.
// A connection the server keeps is kept for the next row; after a failed
// transfer it is closed. Never throws.
TransferOutcome transferArchive(HttpClient& client, const TransferRequest& request);

} // namespace sorvane
