#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

// The header parsers of the client, as pure functions: tested without a socket.
namespace sorvane::HttpHeaders {

// Whether line is a status line ("HTTP/..."), and its three-digit code (-1 when it has none).
bool isStatusLine(std::string_view line);
int statusCode(std::string_view line);

// A header line "Name: value" as its name and value, blanks trimmed; none without a colon.
std::optional<std::pair<std::string_view, std::string_view>> field(std::string_view line);

// A decimal 64-bit length; -1 when it is not one.
std::int64_t length(std::string_view value);

// A Content-Length value: one number, or a comma list of the same number repeated.
struct ContentLength {
    std::int64_t value = -1;       // -1 when a part is not a number
    bool conflicting = false;      // a list of different numbers: first and second say which
    std::int64_t first = -1;
    std::int64_t second = -1;
};
ContentLength contentLength(std::string_view value);

// "bytes first-last/length"; -1 for a part that is not a number ("*"); none for another form.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t length = -1;
};
std::optional<ContentRange> contentRange(std::string_view value);

// A Retry-After value: delay-seconds, or an HTTP date made relative to now
// (a date in the past is no wait); none for anything else.
std::optional<std::chrono::seconds> retryAfter(std::string_view value, std::chrono::sys_seconds now);

// Whether an answer with this status and Location is a redirect to follow.
bool isFollowableRedirect(int code, const QString& location);

// A header value as text: UTF-8 when it is valid UTF-8, else one character per byte.
QString text(std::string_view value);

} // namespace sorvane::HttpHeaders
