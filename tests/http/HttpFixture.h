#pragma once

#include "net/FileStream.h"
#include "net/HttpClient.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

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
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("bind failed");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    QString url(const std::string& rest = {}) const
    {
        return QString::fromStdString("http://127.0.0.1:" + std::to_string(port_) + "/" + rest);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class HttpFixture : public ::testing::Test {
protected:
    ScriptedServer server;
    HttpClient http;
    TempDir dir;

    QString url(const std::string& rest = {}) const { return QString::fromStdString(server.baseUrl() + rest); }
    std::string uri(const std::string& rest = {}) const { return server.baseUrl() + rest; }
    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // The request head that the client must send, byte for byte.
    std::string expectedRequest(const std::string& method, const std::string& target,
                                const std::string& cookie = {}) const
    {
        std::string r = method + " " + target + " HTTP/1.1\r\n"
                        "Content-Type: text/html; charset=ISO-8859-1\r\n"
                        "Host: " + host() + "\r\n"
                        "Accept: text/html, */*\r\n"
                        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
        if (!cookie.empty())
            r += "Cookie: " + cookie + "\r\n";
        return r + "\r\n";
    }
    std::string lastTarget() const
    {
        auto r = server.requests();
        return r.empty() ? std::string() : r.back().target;
    }
};

inline std::string str(const QString& s) { return s.toStdString(); }

} // namespace sorvane::test
