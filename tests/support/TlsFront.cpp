/*
 * Runs a Python script as a child process, handing it the certificate, the key and the backend
 * port as arguments. Two pipes join them: the child reports its listening port on standard output,
 * and the parent holds the write end of its standard input until stop. The constructor returns
 * only once a port has been read, so baseUrl is usable at once.
 */
#include "support/TlsFront.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace sorvane::test {

TlsFront::TlsFront(std::uint16_t backendPort, const TestCertificates::Pair& identity)
{
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the child, which could otherwise hold its own
    // input open. The copies on descriptors 0 and 1 don't carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    UniqueFd childInput(in[0]);
    input_.reset(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    UniqueFd output(out[0]);
    UniqueFd childOutput(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childInput.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, childOutput.get(), 1);
    const std::string script = SORVANE_SOURCE_DIR "/tests/support/tls_front.py";
    const std::string port = std::to_string(backendPort);
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(identity.cert.c_str()), const_cast<char*>(identity.key.c_str()),
                               const_cast<char*>(port.c_str()), nullptr};
    const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    childInput.reset();
    // While the parent held this write end, the read below would get no end of file from a child
    // that exits early.
    childOutput.reset();
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start python3");
    }
    // The first line is the port it listens on.
    std::string line;
    char c;
    pollfd p{output.get(), POLLIN, 0};
    // The 10000 ms limit applies to each byte. Timeout or end of file also ends the loop, and an
    // empty line gives port 0.
    while (::poll(&p, 1, 10000) > 0 && ::read(output.get(), &c, 1) == 1 && c != '\n')
        line += c;
    output.reset();
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) {
        // The destructor doesn't run when the constructor throws, so the child is ended here.
        stop();
        throw std::runtime_error("the TLS front did not start");
    }
}

TlsFront::~TlsFront() { stop(); }

void TlsFront::stop()
{
    input_.reset();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::string TlsFront::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

} // namespace sorvane::test
