#pragma once

#include "download/RunHost.h"
#include "net/HttpStatus.h"
#include "net/RetryPolicy.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane {

class HttpClient;

// What a row's HEAD found out about its archive.
struct ArchiveHead {
    bool ok = false;
    bool refused = false; // the server does not take HEAD (501, 405): a conditional GET decides
    QString reason;
    RowFailureCause cause;
    // The retry after a 302 failed: the window's rule ends the whole run on it.
    std::optional<QString> runEnding;
    QString finalUrl;
    std::int64_t size = -1;
    std::optional<std::chrono::sys_seconds> lastModified;
    bool acceptsRanges = false;
    QString etag;
    std::vector<TryNote> retries;
    // No HEAD answer stands for the file (refused, or none sent): the GET asks
    // whether the copy is current (TransferRequest::conditional).
    bool conditional = false;
};

// A request that ended on this status, its target having failed, is asked
// again at its Location, outside the redirect rule: after a HEAD here, after a
// GET by the run. A failure of that retry ends the whole run (the window's
// rule), or only its row where the front end says so.
constexpr int RedirectRetryStatus = HttpStatus::Found;
// Whether answer is such a 302 (a Location to ask, not the redirect at the limit).
bool asksAgainAt302(const HttpAnswer& answer);

// A row's HEAD, redirects followed: a 302 is asked again at its Location
// (outside the redirect rule, no downgrade to http), a redirect without a
// Location and the redirect at the limit describe no file. A request in
// flight when cancelled becomes true is not retried after a 302.
ArchiveHead headArchive(HttpClient& client, const QString& url, const RetryPolicy& retry,
                        const std::atomic<bool>* cancelled = nullptr);

// The HEAD fallback, the one place where a row goes without a HEAD: with
// sendHead a HEAD as above, else none; where none was sent or the server
// refused it (refused), the result is ok at url with conditional set, and
// the row's GET decides.
ArchiveHead headOrConditionalGet(HttpClient& client, const QString& url, bool sendHead, const RetryPolicy& retry,
                                 const std::atomic<bool>* cancelled = nullptr);

} // namespace sorvane
