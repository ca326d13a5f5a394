#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace sorvane {

// What the part file of a GET holds after a failed try, as far as going on from it goes.
struct ResumeState {
    std::int64_t have = 0;       // bytes in the part file
    bool acceptsRanges = false;  // the server said "Accept-Ranges: bytes"
    QString version;             // what If-Range would name: versionOf() of the answer that began the bytes
    std::int64_t total = -1;     // the whole length that answer (else the HEAD) gave; -1 when none
    bool spoiled = false;        // the last try brought a part that does not fit: its bytes are no good
};

// How the next try of a GET asks for its body.
struct ResumePlan {
    bool resume = false;     // ask for the rest: Range from `from`, If-Range `ifRange`
    std::int64_t from = -1;
    QString ifRange;
    // Without resume the part file is emptied and the whole body asked for, without Range.

    bool operator==(const ResumePlan&) const = default;
};

// The next try's plan. The rest is asked for only when the bytes held are of
// a version the server can be held to (a strong ETag or a date), the total is
// known and not yet reached, and the server takes ranges; else the whole body.
ResumePlan planResume(const ResumeState& state);

// What If-Range names a version by: a strong ETag, else the Last-Modified
// date; empty when neither is given (a weak ETag cannot guard a range).
QString versionOf(const QString& etag, const std::optional<std::chrono::sys_seconds>& lastModified);

} // namespace sorvane
