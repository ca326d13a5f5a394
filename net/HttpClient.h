#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace sorvane {

class FileStream;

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
    QString Protocol;
    QString Host;
    int Port = 80;
    QString Path;       // folder part, beginning and ending with "/"
    QString Document;   // last segment
    QString Params;     // after "?", without it
    // protocol "://" host [":" port unless default] path document ["?" params]
    QString URI() const;
};

// The one HTTP/1.1 client of the window: one connection kept open between calls,
// cookies kept for its lifetime, redirects followed by our own rule.
class HttpClient {
public:
    // Reads SORVANE_HTTP_CONNECT_TIMEOUT_MS, SORVANE_HTTP_IDLE_TIMEOUT_MS and
    // SORVANE_CA_FILE from the environment once, here.
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Text GET: the body of a 2xx answer decoded to text.
    QString Get(const QString& url);
    // Stream GET: the body written into the stream from its current position.
    // expectedLength is the length announced earlier (by a HEAD), -1 for none: it
    // judges the body when the GET answer gives no Content-Length. A body that is
    // shorter or longer than its length fails the call.
    void Get(const QString& url, FileStream& stream, std::int64_t expectedLength = -1);
    void Head(const QString& url);

    int ResponseCode() const { return Response().ResponseCode; }
    const HttpResponse& Response() const;
    const HttpUrl& URL() const;

    bool HandleRedirects() const;
    void SetHandleRedirects(bool on);
    int RedirectMaximum() const;

    // Body bytes the last GET delivered (text or stream) when it returned normally
    // with a 2xx answer; -1 when it ended on the redirect answer at the limit, or failed.
    std::int64_t BodyLength() const;

    const HttpLimits& Limits() const;
    void SetLimits(const HttpLimits& limits);

    // CA certificates (PEM file) to verify https servers with; empty: the system's store.
    QString CaFile() const;
    void SetCaFile(const QString& path);

    // Safe from another thread while a request runs on this one.
    bool Connected() const;
    void Disconnect();

    // Progress events, raised on the thread that runs the operation. OnWork comes at
    // most about 30 times a second; the final count always comes before the call returns.
    std::function<void(std::int64_t workCountMax)> OnWorkBegin;
    std::function<void(std::int64_t workCount)> OnWork;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sorvane
