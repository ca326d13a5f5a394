#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

// The values under the HTTP client's requests and answers: a URL's parts, the
// client's limits, and the error of a URL that cannot be asked for.
namespace sorvane {

// A URL or redirect target the client cannot ask for (HttpTarget's checks);
// the client turns it into a failed answer.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The environment variable of the minimum speed (bytes a second; 0: no limit).
inline constexpr const char* MinSpeedVariable = "SORVANE_HTTP_MIN_SPEED";
// The window over which it is measured, in milliseconds.
inline constexpr const char* MinSpeedWindowVariable = "SORVANE_HTTP_MIN_SPEED_WINDOW_MS";

// Time and size limits of the client. Values of 0 or less switch a limit off.
struct HttpLimits {
    static constexpr int DefaultConnectTimeoutMs = 30000;
    static constexpr int DefaultIdleTimeoutMs = 60000;
    static constexpr int DefaultRedirectBodyWaitMs = 5000;
    static constexpr std::int64_t DefaultMaxTextBytes = std::int64_t{64} << 20;
    static constexpr int DefaultRedirectBodyReadMs = 5000;
    static constexpr std::int64_t DefaultMaxRedirectBodyBytes = std::int64_t{64} << 10;
    static constexpr std::int64_t DefaultMinBytesPerSecond = 100;
    static constexpr int DefaultMinSpeedWindowMs = 120000;

    int connectTimeoutMs = DefaultConnectTimeoutMs;     // connecting (TLS handshake included)
    int idleTimeoutMs = DefaultIdleTimeoutMs;           // longest silence within an exchange
    int redirectBodyWaitMs = DefaultRedirectBodyWaitMs; // wait for a redirect body of a GET to begin
    std::int64_t maxTextBytes = DefaultMaxTextBytes;    // largest body of a text GET
    // A redirect body that has begun is read and dropped for at most this long
    // and this many bytes; then its connection is closed and the redirect followed.
    int redirectBodyReadMs = DefaultRedirectBodyReadMs;
    std::int64_t maxRedirectBodyBytes = DefaultMaxRedirectBodyBytes;
    // The minimum speed: an exchange that receives fewer than minBytesPerSecond
    // on average over a window of minSpeedWindowMs fails as a time-out (either
    // 0: no such limit). SORVANE_HTTP_MIN_SPEED sets the bytes a second,
    // SORVANE_HTTP_MIN_SPEED_WINDOW_MS the window.
    std::int64_t minBytesPerSecond = DefaultMinBytesPerSecond;
    int minSpeedWindowMs = DefaultMinSpeedWindowMs;
};

// An absolute http or https URL in its parts.
struct HttpUrl {
    QString protocol;
    QString host;
    int port = 80;
    QString path;       // folder part, beginning and ending with "/"
    QString document;   // last segment
    QString params;     // after "?", without it
    // protocol "://" host [":" port unless default] path document ["?" params]
    QString uri() const;
};

} // namespace sorvane
