#pragma once

#include "core/UniqueFd.h"
#include "support/TestCertificates.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sorvane::test {

// A loopback TLS server in front of a plain test server: every TLS connection is
// relayed to a connection of its own to the backend port (tests/support/tls_front.py).
class TlsFront {
public:
    TlsFront(std::uint16_t backendPort, const TestCertificates::Pair& identity);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::uint16_t port() const { return port_; }
    std::string baseUrl() const; // "https://127.0.0.1:<port>/"

private:
    void stop();

    pid_t pid_ = -1;
    UniqueFd input_; // the front stops when this closes
    std::uint16_t port_ = 0;
};

} // namespace sorvane::test
