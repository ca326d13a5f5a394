#pragma once

#include "net/HttpValues.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sorvane {

class FileStream;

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

    const HttpLimits& limits() const;
    void setLimits(const HttpLimits& limits);

    // CA certificates (PEM file) to verify https servers with; empty: the system's store.
    QString caFile() const;
    void setCaFile(const QString& path);

    // Safe from another thread while a request runs on this one.
    bool Connected() const;
    void Disconnect();

    // Progress events, raised on the thread that runs the operation. OnWork comes at
    // most about 30 times a second; the final count always comes before the call returns.
    std::function<void(std::int64_t workCountMax)> OnWorkBegin;
    std::function<void(std::int64_t workCount)> OnWork;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sorvane
