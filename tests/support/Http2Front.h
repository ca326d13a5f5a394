#pragma once

#include "support/TestCertificates.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvane::test {

// nginx on loopback in front of a plain test server: https that offers HTTP/2
// in its handshake (ALPN h2, then http/1.1) and plain http, every request
// relayed to the backend over HTTP/1.1 and logged with the protocol the client
// spoke and the request headers it sent. Tests that need it skip when nginx is
// not installed (available()).
class Http2Front {
public:
    // One request as nginx saw it from the client.
    struct Logged {
        bool secure = false;
        std::string protocol; // "HTTP/1.1", "HTTP/2.0"
        std::string method;
        std::string target;
        std::string connection; // nginx's serial number of the client connection
        // "Name: value" for each of the logged fields the client sent, in the
        // order of loggedFields(); Host is HTTP/2's authority there.
        std::vector<std::string> headers;
    };

    static bool available();
    // The request fields logged: those the clients send and those an HTTP/2
    // upgrade or a compressed answer would bring.
    static const std::vector<std::string>& loggedFields();

    // Throws when nginx does not start.
    // streams: the HTTP/2 streams a connection may carry at once (0: nginx's default).
    Http2Front(std::uint16_t backendPort, const TestCertificates::Pair& identity, int streams = 0);
    ~Http2Front();
    Http2Front(const Http2Front&) = delete;
    Http2Front& operator=(const Http2Front&) = delete;

    std::string secureBaseUrl() const; // "https://127.0.0.1:<port>/"
    std::string plainBaseUrl() const;  // "http://127.0.0.1:<port>/"

    // Every request logged so far, once at least atLeast are (nginx logs a
    // request after its answer went out, so a client may be a moment ahead).
    std::vector<Logged> requests(std::size_t atLeast = 0) const;

private:
    bool start(std::uint16_t backendPort, const TestCertificates::Pair& identity, int streams);
    void stop();

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::uint16_t securePort_ = 0;
    std::uint16_t plainPort_ = 0;
};

} // namespace sorvane::test
