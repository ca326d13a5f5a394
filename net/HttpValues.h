#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

// The values the HTTP client takes and gives: errors, the last answer, its
// limits and the URL of a request. URL handling needs only these.
namespace sorvane {

// Every failure of a client operation. code is the HTTP status for a rejected
// answer (HttpProtocolError), -1 for everything else.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const std::string& what, int code = -1) : std::runtime_error(what), code(code) {}
    int code;
};

// A status that the answer rules reject; what() is the status line ("HTTP/1.1 404 Not Found").
class HttpProtocolError : public HttpError {
public:
    HttpProtocolError(const std::string& statusLine, int code) : HttpError(statusLine, code) {}
};

// The last answer received.
struct HttpResponse {
    int ResponseCode = -1;           // -1 while no answer has ever been received
    QString Location;                // Location header, or the redirect target kept at the limit
    std::int64_t ContentLength = -1; // -1 when absent or not a number
    double LastModified = 0;         // days since 1899-12-30, local time; 0 when absent or unparsable
    QString ContentType;             // the Content-Type header as received
};

// Time and size limits of the client. Values of 0 or less switch a limit off.
struct HttpLimits {
    static constexpr int DefaultConnectTimeoutMs = 30000;
    static constexpr int DefaultIdleTimeoutMs = 60000;
    static constexpr int DefaultRedirectBodyWaitMs = 5000;
    static constexpr std::int64_t DefaultMaxTextBytes = std::int64_t{64} << 20;

    int connectTimeoutMs = DefaultConnectTimeoutMs;     // connecting (TLS handshake included)
    int idleTimeoutMs = DefaultIdleTimeoutMs;           // longest silence within an exchange
    int redirectBodyWaitMs = DefaultRedirectBodyWaitMs; // wait for a redirect body of a GET to begin
    std::int64_t maxTextBytes = DefaultMaxTextBytes;    // largest body of a text GET
};

// The URL of the last request sent.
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
