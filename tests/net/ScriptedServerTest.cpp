// The scripted test server itself, seen through plain sockets.
#include "core/UniqueFd.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace sorvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// One client connection to the server.
class RawClient {
public:
    // Connects before returning, so a test can send at once. Failure is thrown because a fatal
    // gtest assertion cannot be used in a constructor.
    explicit RawClient(std::uint16_t port)
    {
        fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (!fd_.valid() || ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program. ASSERT_EQ returns from this helper, not from the calling
    // test.
    void send(const std::string& s) { ASSERT_EQ(::send(fd_.get(), s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    // Reads until n bytes have arrived, the server closes, or timeoutMs passes without data.
    std::string read(std::size_t n, int timeoutMs = 3000)
    {
        std::string out;
        char buf[65536];
        while (out.size() < n) {
            // The timeout starts afresh for each wait, so it limits silence and not the total time
            // of the read. A timeout leaves closed_ false, which is how serverClosed tells an idle
            // connection from an ended one.
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            // Asking for no more than is still missing leaves the bytes of a following answer in
            // the socket for the next call.
            const ssize_t got = ::recv(fd_.get(), buf, std::min(sizeof buf, n - out.size()), 0);
            // Zero is an orderly end and a negative result an error such as a reset; both count as
            // closed.
            if (got <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }
    // One answer framed by its Content-Length.
    std::string readAnswer()
    {
        std::string out;
        // The head is taken one byte at a time so that the loop stops exactly behind the blank
        // line and no body byte is consumed early.
        while (out.find("\r\n\r\n") == std::string::npos) {
            const std::string more = read(1);
            if (more.empty())
                return out;
            out += more;
        }
        const std::size_t at = out.find("Content-Length: ");
        // The name with its colon and blank is 16 characters, so at + 16 is the first digit, and
        // stoul stops at the CR. Without the header the length is 0 and read(0) returns at once
        // without waiting.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
        return out + read(length);
    }
    // True when the server has closed: nothing more arrives and the stream ends.
    bool serverClosed(int timeoutMs = 3000)
    {
        if (closed_)
            return true;
        // May consume a byte, which then makes the result false, so the expected answer has to be
        // read completely first.
        read(1, timeoutMs);
        return closed_;
    }

private:
    UniqueFd fd_;
    bool closed_ = false;
};

std::string get(const std::string& target, const std::string& method = "GET")
{
    // No body and no Connection header: under HTTP/1.1 the connection then stays open for further
    // requests.
    return method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

TEST(ScriptedServer, AnswerBytesPerMode)
{
    using Mode = ScriptedServer::BodyMode;
    ScriptedServer server;
    // The default block is longer than "hello", which then goes out in one piece; with blocks of 2
    // the chunked cases expect pieces of 2, 2 and 1 bytes and the closing 0 chunk.
    auto make = [](Mode mode, std::size_t block = 16384) {
        ScriptedServer::Answer answer = ScriptedServer::ok("hello", "text/plain");
        answer.mode = mode;
        answer.blockSize = block;
        return answer;
    };
    struct Case {
        const char* name;
        ScriptedServer::Answer answer;
        const char* method;
        std::string bytes;
        bool closes;
    };
    // Neither a length nor a close marks the end of this answer, so the client can stop only
    // because it knows the byte count.
    ScriptedServer::Answer noLength = make(Mode::ContentLength);
    noLength.omitContentLength = true;
    ScriptedServer::Answer closing = make(Mode::ContentLength);
    closing.closeAfter = true;
    // The head still announces 5 bytes, but the connection ends after "he".
    ScriptedServer::Answer cut = make(Mode::ContentLength);
    cut.cutAfter = 2;
    ScriptedServer::Answer raw;
    raw.raw = "HTTP/1.0 200 OK\r\n\r\nverbatim";
    raw.closeAfter = true;
    // The given header takes the place of the computed one: 99 appears once, while the body keeps
    // its 5 bytes.
    ScriptedServer::Answer own = make(Mode::ContentLength);
    own.headers.emplace_back("Content-Length", "99");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    const Case cases[] = {
        {"sized", make(Mode::ContentLength), "GET", head + "Content-Length: 5\r\n\r\nhello", false},
        {"sized HEAD", make(Mode::ContentLength), "HEAD", head + "Content-Length: 5\r\n\r\n", false},
        {"chunked", make(Mode::Chunked, 2), "GET",
         head + "Transfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n2\r\nll\r\n1\r\no\r\n0\r\n\r\n", false},
        {"chunked HEAD", make(Mode::Chunked, 2), "HEAD", head + "Transfer-Encoding: chunked\r\n\r\n", false},
        {"until close", make(Mode::UntilClose), "GET", head + "\r\nhello", true},
        {"no length", noLength, "GET", head + "\r\nhello", false},
        {"close after", closing, "GET", head + "Content-Length: 5\r\nConnection: close\r\n\r\nhello", true},
        {"cut", cut, "GET", head + "Content-Length: 5\r\n\r\nhe", true},
        {"raw", raw, "GET", "HTTP/1.0 200 OK\r\n\r\nverbatim", true},
        {"own length header", own, "GET", head + "Content-Length: 99\r\n\r\nhello", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass sets the same route again, so the newest answer has to replace the one before.
        // A new client is needed because some cases end the connection.
        server.route("*", "/m", c.answer);
        RawClient client(server.port());
        client.send(get("/m", c.method));
        EXPECT_EQ(client.read(c.bytes.size()), c.bytes);
        // An expected close is noticed as soon as it comes, but an expected open connection costs
        // the whole timeout, hence the short 100 ms there.
        EXPECT_EQ(client.serverClosed(c.closes ? 3000 : 100), c.closes);
    }
}

TEST(ScriptedServer, RoutesSequencesAndRecords)
{
    ScriptedServer server;
    // A route for the exact method wins over "*", which catches the POST below.
    server.route("GET", "/a", ScriptedServer::ok("get-a"));
    server.route("*", "/a", ScriptedServer::ok("any-a"));
    // Once the sequence is used up its last answer repeats, so the third request for /seq gets
    // "two" again.
    server.routeSequence("*", "/seq", {ScriptedServer::ok("one"), ScriptedServer::ok("two")});

    RawClient first(server.port());
    struct Step {
        std::string method, target, body;
    };
    const Step steps[] = {
        {"GET", "/a", "get-a"}, {"POST", "/a", "any-a"}, {"GET", "/seq", "one"},
        {"GET", "/seq", "two"}, {"GET", "/seq", "two"},  {"GET", "/nothing?x=1", "<html><body>not found</body></html>"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.method + " " + s.target);
        first.send(get(s.target, s.method));
        std::string answer = first.readAnswer();
        // Including the blank line makes this compare the whole body and not just its tail.
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + s.body)) << answer;
    }
    RawClient second(server.port());
    second.send(get("/a"));
    EXPECT_TRUE(second.readAnswer().ends_with("get-a"));

    // Six steps on the first connection and one request on the second make 7; connections are
    // numbered from 1.
    ASSERT_TRUE(server.waitForRequests(7));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 7u);
    EXPECT_EQ(reqs[0].raw, get("/a"));
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[5].target, "/nothing?x=1");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(reqs[i].connection, 1);
    EXPECT_EQ(reqs[6].connection, 2);
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.requestCount(), 7u);
    // No eighth request is coming, so this has to run out its 50 ms and report false.
    EXPECT_FALSE(server.waitForRequests(8, 50));

    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0u);
    // Dropping the routes leaves connections alone: the first client goes on using its own and now
    // gets the 404.
    server.clearRoutes();
    first.send(get("/a"));
    EXPECT_TRUE(first.readAnswer().starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST(ScriptedServer, StallHoldsUntilThePeerCloses)
{
    // Held by pointer so that the server can be destroyed in the middle of the test.
    auto server = std::make_unique<ScriptedServer>();
    ScriptedServer::Answer answer = ScriptedServer::ok(std::string(1000, 'x'));
    answer.stallAfter = 300;
    server->route("GET", "/s", answer);
    RawClient client(server->port());
    client.send(get("/s"));
    // Asks for more than can arrive, so the read ends through 300 ms of silence, after 300 of the
    // 1000 body bytes.
    const std::string got = client.read(10000, 300);
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + std::string(300, 'x')));
    EXPECT_FALSE(client.serverClosed(200)); // still held open
    // Destroying the server ends the held connection promptly.
    const auto start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(client.serverClosed());
}

TEST(ScriptedServer, DelayBetweenBlocks)
{
    ScriptedServer server;
    ScriptedServer::Answer answer = ScriptedServer::ok(std::string(500, 'd'));
    // 500 bytes in blocks of 100 are 5 blocks with 4 pauses between them, at least 120 ms. There
    // is no upper limit, as a busy machine can only add time.
    answer.blockSize = 100;
    answer.delayMsPerBlock = 30;
    server.route("GET", "/slow", answer);
    RawClient client(server.port());
    const auto start = Clock::now();
    client.send(get("/slow"));
    const std::string got = client.readAnswer();
    EXPECT_TRUE(got.ends_with(std::string(500, 'd')));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4 * 30));
}

TEST(ScriptedServer, CloseConnectionsEndsIdleConnections)
{
    ScriptedServer server;
    server.route("GET", "/x", ScriptedServer::ok("x"));
    RawClient client(server.port());
    client.send(get("/x"));
    EXPECT_TRUE(client.readAnswer().ends_with("x"));
    // The answer has been read in full, so the end of the stream is all the client can still
    // receive.
    server.closeConnections();
    EXPECT_TRUE(client.serverClosed());
}

} // namespace
} // namespace sorvane::test
