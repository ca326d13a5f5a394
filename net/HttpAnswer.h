#pragma once

#include "net/HttpValues.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvane {

// Why a request did not give a usable answer. A front end words its reasons
// from the kind; message is the library's or the status line's own text.
struct HttpFailure {
    enum class Kind {
        Status,        // an answer arrived that is not the resource: not 200, nor the 206 a resumed GET asked for
                       // (101, another 2xx, a redirect not followed or without a Location, 4xx, 5xx)
        RedirectLimit, // the redirect answer at the limit: answered, but not the resource
        Redirect,      // a redirect that may not or cannot be followed (https to http, a bad target)
        Address,       // the request's own URL is not one the client can ask for
        Connect,       // no connection: refused, no such host, or no answer within the connect limit
        TimedOut,      // the connection fell silent for longer than the idle limit
        Tls,           // the TLS handshake failed
        Certificate,   // the server's certificate could not be verified
        Incomplete,    // the body stopped short of its length or its last chunk (the connection ended)
        Body,          // the body broke its framing otherwise: longer than announced, two lengths, too large
        Local,         // the body could not be written (the file system refused)
        Cancelled,     // abort() ended the request
        Declined,      // the request's acceptBody turned the body down
        Transport,     // any other failure of the exchange (reset, send failure, no answer)
    };
    Kind kind = Kind::Transport;
    std::string message;

    // What a request or a wait between tries that abort() ended says.
    static constexpr const char* AbortedMessage = "request aborted";
    static HttpFailure aborted() { return {Kind::Cancelled, AbortedMessage}; }
};

// What came back for one request: the last answer received (its status -1 when
// none arrived) and, when that answer is not a complete 200 (or the 206 asked
// for), why. Interim answers (every 1xx but 101) are skipped, never the answer.
struct HttpAnswer {
    int status = -1;
    std::string statusLine;    // "HTTP/1.1 404 Not Found"
    HttpUrl url;               // the URL that gave this answer, after the redirects followed
    QString location;          // Location header: at the limit, the target not followed
    std::int64_t contentLength = -1;                   // -1 when absent or not a number
    std::optional<std::chrono::sys_seconds> lastModified; // absent or not a date: none
    QString contentType;       // as received
    bool acceptsRanges = false; // "Accept-Ranges: bytes": a cut body can be asked for from where it stopped
    QString etag;              // the ETag as received, quotes included
    // Content-Range of a 206 answer, "bytes first-last/length"; -1 where absent or "*".
    std::int64_t rangeFirst = -1;
    std::int64_t rangeLast = -1;
    std::int64_t rangeLength = -1;
    std::optional<std::chrono::seconds> retryAfter; // Retry-After in seconds, or a date made relative to now
    std::int64_t bodyBytes = -1; // bytes of a body delivered to the caller; -1 when none was
    QString text;              // the decoded body of a text GET
    std::optional<HttpFailure> failure;

    bool ok() const { return !failure; }
    // A failure that ordinary network or server trouble explains and that may
    // not happen again: no connection, a silence, a reset, a cut body, and the
    // statuses that say "later" (408, 429, 500, 502, 503, 504).
    bool isTransient() const;
    bool failedWith(HttpFailure::Kind kind) const { return failure && failure->kind == kind; }
    // The failure's message as text; empty for a good answer.
    QString reason() const { return failure ? QString::fromStdString(failure->message) : QString(); }
};

} // namespace sorvane
