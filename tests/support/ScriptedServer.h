#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::test {

// A loopback HTTP server for tests that plays canned answers and records the raw
// bytes of every request and the connection it came on. Real sockets on 127.0.0.1.
class ScriptedServer {
public:
    enum class BodyMode { ContentLength, Chunked, UntilClose };

    struct Answer {
        std::string status = "200 OK";                            // after "HTTP/1.1 "
        std::vector<std::pair<std::string, std::string>> headers; // sent in this order
        std::string body;
        BodyMode mode = BodyMode::ContentLength; // ContentLength adds the header unless present
        bool omitContentLength = false;          // with ContentLength mode: send no length header
        bool closeAfter = false;                 // close the connection after this answer
        std::size_t cutAfter = std::string::npos;   // send only this many body bytes, then close
        std::size_t stallAfter = std::string::npos; // send this many body bytes, then hold until the peer closes
        int delayMsPerBlock = 0;                 // pause between blocks of blockSize bytes
        std::size_t blockSize = 16384;
        std::string raw;                         // when set, sent verbatim instead of all of the above
        // With raw and delayMsPerBlock: the bytes of raw from trickleFrom to
        // trickleTo go in blocks of blockSize with the delay between them, the
        // others at once.
        std::size_t trickleFrom = 0;
        std::size_t trickleTo = std::string::npos;
        bool hold = false; // send only raw (nothing when it is empty), then hold until the peer closes
        // What becomes of the next request on this connection: a server whose
        // kept connection timed out reads it and closes (Drop) or resets (Reset)
        // without an answer.
        enum class NextRequest { Answer, Drop, Reset };
        NextRequest nextRequest = NextRequest::Answer;
        // A request whose If-Modified-Since is this answer's Last-Modified gets 304 instead.
        bool honourIfModifiedSince = false;
    };

    struct Request {
        std::string raw;     // request line and headers up to and including the empty line
        std::string method;
        std::string target;  // as sent in the request line
        int connection = 0;  // 1, 2, ... in the order connections were accepted
    };

    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const;
    std::string baseUrl() const; // "http://127.0.0.1:<port>/"

    // Answers for requests whose method (or "*") and target match; a sequence is
    // played in order and its last answer repeats. Unrouted requests get 404.
    void route(const std::string& method, const std::string& target, Answer answer);
    void routeSequence(const std::string& method, const std::string& target, std::vector<Answer> answers);
    void clearRoutes();

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    // Waits until at least n requests have been recorded; false on timeout.
    bool waitForRequests(std::size_t n, int timeoutMs = 5000) const;
    int connectionCount() const;
    // Closes every open connection from the server's side (the peer sees the end of the stream).
    void closeConnections();

    // Shorthands.
    static Answer ok(std::string body, std::string contentType = "application/octet-stream",
                     std::string lastModified = {});
    static Answer status(std::string statusLine, std::vector<std::pair<std::string, std::string>> headers = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sorvane::test
