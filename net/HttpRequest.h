#pragma once

#include "net/HttpAnswer.h"
#include "net/HttpValues.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane {

// One request as the caller wants it sent. Everything a request needs travels
// here, so that two requests never depend on what the client did before.
struct HttpRequest {
    enum class Method { Get, Head };
    // Whether a 3xx answer with a Location is followed. Refuse makes it the
    // answer (a failure of kind Status); Follow repeats the request at its
    // target up to the client's redirect limit.
    enum class Redirects { Refuse, Follow };

    // Absolute http or https URL; a relative one (a redirect target taken from
    // an answer) is resolved against base, which must then be given.
    QString url;
    std::optional<HttpUrl> base;
    Method method = Method::Get;
    Redirects redirects = Redirects::Refuse;

    // The length announced earlier (by a HEAD), -1 for none: it judges a body
    // whose answer gives no Content-Length, so that a cut body never passes.
    // Always the whole body's length, also when the rest of a body is asked for.
    std::int64_t expectedLength = -1;

    // Validators: sent only when set. If-Modified-Since lets a server answer 304
    // for a copy that is current; rangeFrom asks for the rest of a body
    // ("Range: bytes=N-"), guarded by If-Range so a changed file comes whole.
    // With rangeFrom the stream holds the body's first N bytes: a 206 that
    // goes on from there to the end of the same version (partialAnswerProblem:
    // If-Range matched, total equal to expectedLength, the whole rest) is
    // appended; a 200 (the whole body) starts the stream over; any other 206
    // fails the request as Body before a byte of it is written. Without rangeFrom a
    // 206 fails it, as does every 2xx but 200: only those bring the resource.
    std::optional<std::chrono::sys_seconds> ifModifiedSince;
    std::int64_t rangeFrom = -1;
    QString ifRange;

    // Body progress, called on the thread that runs the request. onBodyBegin
    // gets the body's length (0 when unknown) as the body begins; onBodyProgress
    // the bytes so far, at most about 30 times a second, the final count always
    // before the request returns. A handler that throws ends the request.
    std::function<void(std::int64_t length)> onBodyBegin;
    // Asked with the answer's headers before its body is read; false ends the
    // request there (failure Declined) and closes the connection, no byte read.
    std::function<bool(const HttpAnswer& answer)> acceptBody;
    std::function<void(std::int64_t received)> onBodyProgress;
    // A stop flag that the one who calls abort() sets first: a request that
    // begins once it is set fails as Cancelled without a byte sent, so that an
    // abort() between two requests is never lost.
    const std::atomic<bool>* stop = nullptr;

    static HttpRequest head(QString url, Redirects redirects = Redirects::Refuse)
    {
        HttpRequest request;
        request.url = std::move(url);
        request.method = Method::Head;
        request.redirects = redirects;
        return request;
    }
    static HttpRequest get(QString url, Redirects redirects = Redirects::Refuse)
    {
        HttpRequest request;
        request.url = std::move(url);
        request.redirects = redirects;
        return request;
    }
};

} // namespace sorvane
