#pragma once

#include "core/UniqueFd.h"
#include "net/FileStream.h"
#include "net/HttpClient.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace sorvane::test {

// A fresh folder below the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-http-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that are not text, so that any shift or loss shows.
inline std::string patternBody(std::size_t size, unsigned seed = 7)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// A loopback port on which nothing listens while this object lives: the socket is
// bound but not listening, so connecting is refused at once.
class RefusingPort {
public:
    RefusingPort()
    {
        fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("bind failed");
        socklen_t len = sizeof addr;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    QString url(const std::string& rest = {}) const
    {
        return QString::fromStdString("http://127.0.0.1:" + std::to_string(port_) + "/" + rest);
    }

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// How a guarded call ended.
struct CallOutcome {
    bool failed = false;
    std::string error;                 // the failure's message, when failed
    HttpAnswer answer;                 // what the call returned
    std::chrono::milliseconds elapsed{0};
    bool stuck = false;                // the guard had to wake it
};

class HttpFixture : public ::testing::Test {
protected:
    using Redirects = HttpRequest::Redirects;
    using Kind = HttpFailure::Kind;

    // Runs call on a thread of its own. One that has not ended after guardMs is
    // woken (abort, the server closing its side), so that a call stuck for good
    // fails the test instead of hanging it.
    CallOutcome runGuarded(const std::function<HttpAnswer()>& call, int guardMs = 5000)
    {
        return runGuarded(http, call, guardMs);
    }
    CallOutcome runGuarded(HttpClient& client, const std::function<HttpAnswer()>& call, int guardMs = 5000)
    {
        CallOutcome out;
        const auto start = std::chrono::steady_clock::now();
        std::packaged_task<HttpAnswer()> task(call);
        std::future<HttpAnswer> done = task.get_future();
        std::thread worker(std::move(task));
        if (done.wait_for(std::chrono::milliseconds(guardMs)) != std::future_status::ready) {
            out.stuck = true;
            client.abort();
            server.closeConnections();
        }
        done.wait();
        out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        worker.join();
        out.answer = done.get();
        if (out.answer.failure) {
            out.failed = true;
            out.error = out.answer.failure->message;
        }
        return out;
    }

    // The three kinds of call on the fixture's client.
    HttpAnswer head(const QString& target, Redirects redirects = Redirects::Refuse)
    {
        return http.fetch(HttpRequest::head(target, redirects));
    }
    HttpAnswer getText(const QString& target, Redirects redirects = Redirects::Refuse)
    {
        return http.fetch(HttpRequest::get(target, redirects));
    }
    HttpAnswer getInto(FileStream& file, const QString& target, Redirects redirects = Redirects::Refuse)
    {
        return http.fetch(HttpRequest::get(target, redirects), &file);
    }

    ScriptedServer server;
    HttpClient http;
    TempDir dir;

    QString url(const std::string& rest = {}) const { return QString::fromStdString(server.baseUrl() + rest); }
    std::string uri(const std::string& rest = {}) const { return server.baseUrl() + rest; }
    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // The request head that the client must send, byte for byte.
    // extraLines: header lines (each ending in CRLF) between the fixed ones and the Cookie line.
    std::string expectedRequest(const std::string& method, const std::string& target,
                                const std::string& cookie = {}, const std::string& extraLines = {}) const
    {
        std::string r = method + " " + target + " HTTP/1.1\r\n"
                        "Content-Type: text/html; charset=ISO-8859-1\r\n"
                        "Host: " + host() + "\r\n"
                        "Accept: text/html, */*\r\n"
                        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" + extraLines;
        if (!cookie.empty())
            r += "Cookie: " + cookie + "\r\n";
        return r + "\r\n";
    }
    std::string lastTarget() const
    {
        auto requests = server.requests();
        return requests.empty() ? std::string() : requests.back().target;
    }
};

inline std::string str(const QString& s) { return s.toStdString(); }

// Polls condition until it holds; false when it still does not after timeout.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace sorvane::test
