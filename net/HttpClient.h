#pragma once

#include "net/HttpAnswer.h"
#include "net/HttpRequest.h"
#include "net/HttpValues.h"

#include <QString>

#include <chrono>
#include <memory>

namespace sorvane {

class BodySink;
class HttpLoop;

// The HTTP client on libcurl: requests in, answers out. HTTP/1.1 unless
// HTTP/2 over TLS is switched on (setHttp2OverTls). It keeps only what
// outlives a request: the connection (one, kept open between requests to the
// same host), the cookies, the limits and the CA file.
//
// Threads: fetch(), pause() and closeConnection() run on one thread at a time
// (the request's thread); abort() and hasOpenConnection() may be called from any
// thread, also while fetch() runs.
class HttpClient {
public:
    static constexpr int RedirectLimit = 5; // the 5th redirect answer of a request is returned

    // Reads SORVANE_HTTP_CONNECT_TIMEOUT_MS, SORVANE_HTTP_IDLE_TIMEOUT_MS,
    // SORVANE_HTTP_MIN_SPEED, SORVANE_HTTP_MIN_SPEED_WINDOW_MS and SORVANE_CA_FILE
    // from the environment once, here.
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and reads its answer; never throws. A GET with a sink
    // writes the body into it from its current position (a body that breaks its
    // length fails, and the file is cut back to what arrived); a GET without one
    // decodes the body into answer.text; a HEAD reads no body.
    HttpAnswer fetch(const HttpRequest& request, BodySink* body = nullptr);

    void setLimits(const HttpLimits& limits);
    // CA certificates (PEM file) to verify https servers with; empty: the system's store.
    void setCaFile(const QString& path);
    // On: an https server that offers HTTP/2 in its TLS handshake (ALPN) is spoken
    // to in HTTP/2, any other in HTTP/1.1; plain http stays HTTP/1.1 either way.
    // Off (the default), or with a libcurl built without HTTP/2: HTTP/1.1 only.
    // The request headers are the same in both; HTTP/2 carries Host as its
    // authority. Takes effect on the next connection. The request's thread,
    // between requests.
    void setHttp2OverTls(bool on);

    // Ends the request in flight at once (its answer fails as Cancelled), and a
    // pause in progress or begun before the next request; the connection is not
    // used again. Any thread.
    void abort();
    // Waits between two tries of a request; false when abort() ended the wait
    // (or came since the last request began). The request's thread.
    bool pause(std::chrono::milliseconds duration);
    // Closes the kept connection; the next request opens a new one. The request's thread.
    // On a loop nothing: the loop's connections are shared, and end with it.
    void closeConnection();

    // From here on the client's requests go on loop, sharing its connections
    // with the other clients there, and are sent from the loop's fibers: fetch()
    // and pause() then wait in the loop, the other fibers going on meanwhile.
    // The loop's thread is the request's thread. Destroy the loop before the
    // client: a connection calls back into the client that opened it as it closes. A client on a loop keeps no
    // connection of its own: a host change or a body left unread drops none.
    void useLoop(HttpLoop& loop);
    // Whether a connection to the server is open (kept or in use). Any thread.
    bool hasOpenConnection() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sorvane
