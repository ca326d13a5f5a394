// The kept connection, hasOpenConnection/closeConnection, abort across threads,
// cookies and the progress events.
#include "HttpFixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace sorvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HttpConnectionTest : public HttpFixture {
protected:
    // No open connection once the peer's close has arrived; false after timeout.
    bool waitUntilDisconnected(std::chrono::milliseconds timeout = 5s)
    {
        return waitUntil([&] { return !http.hasOpenConnection(); }, timeout);
    }
    std::vector<int> connections() const
    {
        std::vector<int> out;
        for (const auto& r : server.requests())
            out.push_back(r.connection);
        return out;
    }
};

TEST_F(HttpConnectionTest, ConnectionKeptUnlessTheAnswerSaysClose)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool closeAfter;
        bool reused;
    };
    const Case cases[] = {
        {"keep-alive", {}, false, true},
        {"Connection: close", {}, true, false},
        {"Connection: Close, any case", {{"Connection", "Close"}}, true, false},
        {"Connection: keep-alive", {{"Connection", "keep-alive"}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.closeConnection(); // every case starts on a connection of its own
        server.clearRequests();
        ScriptedServer::Answer answer = ScriptedServer::ok("answer body", "text/plain");
        for (const auto& h : c.headers)
            answer.headers.push_back(h);
        answer.closeAfter = c.closeAfter;
        server.route("*", "/k", answer);
        const int before = server.connectionCount();
        EXPECT_TRUE(head(url("k")).ok());
        EXPECT_EQ(c.reused, http.hasOpenConnection());
        EXPECT_EQ(str(getText(url("k")).text), "answer body");
        FileStream file(dir.file("k"));
        EXPECT_TRUE(getInto(file, url("k")).ok());
        const auto conns = connections();
        ASSERT_EQ(conns.size(), 3u);
        if (c.reused) {
            EXPECT_EQ(conns[1], conns[0]);
            EXPECT_EQ(conns[2], conns[0]);
            EXPECT_LE(server.connectionCount(), before + 1);
        } else {
            EXPECT_NE(conns[1], conns[0]);
            EXPECT_NE(conns[2], conns[1]);
            EXPECT_EQ(server.connectionCount(), before + 3);
            EXPECT_FALSE(http.hasOpenConnection());
        }
    }
}

// A kept connection the server has given up on fails the request sent on it
// before any answer; the request goes again, once, on a new connection, however
// often that happens in the client's life (libcurl gives up after five per handle).
TEST_F(HttpConnectionTest, RequestOnADeadKeptConnectionIsSentAgainEveryTime)
{
    using Next = ScriptedServer::Answer::NextRequest;
    for (const Next next : {Next::Drop, Next::Reset}) {
        SCOPED_TRACE(next == Next::Drop ? "dropped" : "reset");
        http.closeConnection();
        server.clearRequests();
        ScriptedServer::Answer headAnswer = ScriptedServer::ok("archive bytes", "application/zip");
        headAnswer.nextRequest = next;
        server.route("HEAD", "/a.zip", headAnswer);
        server.route("GET", "/a.zip", ScriptedServer::ok("archive bytes", "application/zip"));
        const int before = server.connectionCount();

        constexpr int Rows = 17; // past the old limit of five more than three times
        for (int row = 0; row < Rows; ++row) {
            SCOPED_TRACE(row);
            ASSERT_TRUE(head(url("a.zip")).ok());
            FileStream file(dir.file("a.zip"));
            const HttpAnswer got = getInto(file, url("a.zip"));
            ASSERT_TRUE(got.ok()) << str(got.reason());
            file.close();
            EXPECT_EQ(readFile(dir.file("a.zip")), "archive bytes");
        }
        // Each row: the HEAD, the GET that died with its connection, the GET again.
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), static_cast<std::size_t>(3 * Rows));
        for (int row = 0; row < Rows; ++row) {
            const auto& first = reqs[static_cast<std::size_t>(3 * row)];
            const auto& dead = reqs[static_cast<std::size_t>(3 * row + 1)];
            const auto& again = reqs[static_cast<std::size_t>(3 * row + 2)];
            EXPECT_EQ(first.method, "HEAD");
            EXPECT_EQ(dead.method, "GET");
            EXPECT_EQ(again.method, "GET");
            EXPECT_EQ(dead.connection, first.connection);
            EXPECT_NE(again.connection, dead.connection);
        }
        // The HEAD of each row goes on the connection the GET before it opened.
        EXPECT_EQ(server.connectionCount() - before, Rows + 1);
    }
}

// One connection carries every request while the server keeps it.
TEST_F(HttpConnectionTest, KeptConnectionServesManyRequests)
{
    server.route("*", "/a.zip", ScriptedServer::ok("archive bytes", "application/zip"));
    for (int row = 0; row < 20; ++row) {
        ASSERT_TRUE(head(url("a.zip")).ok());
        FileStream file(dir.file("a.zip"));
        ASSERT_TRUE(getInto(file, url("a.zip")).ok());
    }
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(server.requestCount(), 40u);
}

TEST_F(HttpConnectionTest, HasOpenConnectionFollowsTheConnection)
{
    EXPECT_FALSE(http.hasOpenConnection()); // nothing opened yet
    server.route("*", "/x", ScriptedServer::ok("x"));
    EXPECT_TRUE(head(url("x")).ok());
    EXPECT_TRUE(http.hasOpenConnection());

    // The server closes the idle connection: hasOpenConnection sees it, the next request reconnects.
    server.closeConnections();
    EXPECT_TRUE(waitUntilDisconnected());
    EXPECT_TRUE(head(url("x")).ok());
    EXPECT_TRUE(http.hasOpenConnection());
    EXPECT_EQ(connections(), (std::vector<int>{1, 2}));

    // closeConnection on the request thread between requests.
    http.closeConnection();
    EXPECT_FALSE(http.hasOpenConnection());
    EXPECT_TRUE(head(url("x")).ok());
    EXPECT_TRUE(http.hasOpenConnection());
    EXPECT_EQ(connections(), (std::vector<int>{1, 2, 3}));

    // A connection refused leaves nothing connected.
    RefusingPort refusing;
    EXPECT_FALSE(head(refusing.url("x")).ok());
    EXPECT_FALSE(http.hasOpenConnection());
    // closeConnection without any connection, and abort without a request in flight, are harmless.
    http.closeConnection();
    http.closeConnection();
    http.abort();
    const HttpAnswer after = getText(url("x"));
    EXPECT_TRUE(after.ok()) << after.reason().toStdString();
    EXPECT_EQ(str(after.text), "x");
}

// abort from another thread ends a stream GET that is blocked on the socket.
TEST_F(HttpConnectionTest, AbortFromAnotherThreadEndsABlockedGet)
{
    struct Case {
        const char* name;
        ScriptedServer::BodyMode mode;
        std::size_t stallAfter;
    };
    const Case cases[] = {
        {"sized body", ScriptedServer::BodyMode::ContentLength, 40000},
        {"chunked body", ScriptedServer::BodyMode::Chunked, 40000},
        // The end of an until-close body looks like its normal end: still a failure.
        {"until-close body", ScriptedServer::BodyMode::UntilClose, 40000},
        {"before the first body byte", ScriptedServer::BodyMode::ContentLength, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        ScriptedServer::Answer served = ScriptedServer::ok(patternBody(100000));
        served.mode = c.mode;
        served.stallAfter = c.stallAfter;
        served.blockSize = 8000;
        server.route("GET", "/stall.zip", served);

        std::atomic<std::int64_t> received{-1};
        HttpRequest request = HttpRequest::get(url("stall.zip"));
        request.onBodyBegin = [&](std::int64_t) { received = 0; };
        request.onBodyProgress = [&](std::int64_t n) { received = n; };
        const std::string path = dir.file("stall.zip");
        std::promise<Clock::time_point> failedAt;
        HttpAnswer answer;
        std::thread worker([&] {
            FileStream file(path);
            answer = http.fetch(request, &file);
            failedAt.set_value(Clock::now());
        });

        // Everything before the stall has arrived: from here the request can only
        // wait for more.
        waitUntil([&] { return received.load() >= static_cast<std::int64_t>(c.stallAfter); }, 10s);
        EXPECT_TRUE(http.hasOpenConnection());

        std::future<Clock::time_point> done = failedAt.get_future();
        const auto abortAt = Clock::now();
        http.abort();
        if (done.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "abort did not end the GET";
            server.closeConnections(); // let the worker go
        }
        worker.join();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(done.get() - abortAt);
        RecordProperty(std::string("abort_ms_") + std::to_string(&c - cases), static_cast<int>(elapsed.count()));
        EXPECT_LT(elapsed.count(), 100);
        EXPECT_TRUE(answer.failedWith(Kind::Cancelled)) << answer.reason().toStdString();
        EXPECT_EQ(str(answer.reason()), "request aborted");
        EXPECT_EQ(answer.bodyBytes, -1);
        EXPECT_FALSE(http.hasOpenConnection());
        EXPECT_EQ(readFile(path), served.body.substr(0, c.stallAfter)); // cut back to what arrived

        // The next request goes out on a new connection.
        server.route("GET", "/after", ScriptedServer::ok("after"));
        EXPECT_EQ(str(getText(url("after")).text), "after");
        const auto conns = connections();
        ASSERT_EQ(conns.size(), 2u);
        EXPECT_NE(conns[1], conns[0]);
    }
}

TEST_F(HttpConnectionTest, CookiesAreKeptAndSentBack)
{
    ScriptedServer::Answer login = ScriptedServer::ok("set");
    login.headers.emplace_back("Set-Cookie", "a=1; Path=/");
    login.headers.emplace_back("Set-Cookie", "b=2");
    login.headers.emplace_back("Set-Cookie", "deep=3; Path=/zone");
    login.headers.emplace_back("Set-Cookie", "gone=4; Path=/; Max-Age=0");
    login.headers.emplace_back("Set-Cookie", "other=5; Domain=elsewhere.example; Path=/");
    login.headers.emplace_back("Set-Cookie", "safe=6; Path=/; Secure");
    server.route("*", "/set", login);
    server.route("*", "/next", ScriptedServer::ok("next"));
    server.route("*", "/zone/page", ScriptedServer::ok("zone"));

    EXPECT_EQ(str(getText(url("set")).text), "set");
    EXPECT_TRUE(head(url("next")).ok());
    EXPECT_EQ(str(getText(url("zone/page")).text), "zone");

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].raw, expectedRequest("GET", "/set"));
    // The Cookie line is the last header line.
    EXPECT_EQ(reqs[1].raw, expectedRequest("HEAD", "/next", "a=1; b=2"));
    EXPECT_EQ(reqs[2].raw, expectedRequest("GET", "/zone/page", "deep=3; a=1; b=2"));

    // A later answer replaces a cookie's value.
    ScriptedServer::Answer change = ScriptedServer::ok("changed");
    change.headers.emplace_back("Set-Cookie", "a=9; Path=/");
    server.route("*", "/change", change);
    EXPECT_TRUE(getText(url("change")).ok());
    EXPECT_TRUE(head(url("next")).ok());
    EXPECT_EQ(server.requests().back().raw, expectedRequest("HEAD", "/next", "a=9; b=2"));
}

TEST_F(HttpConnectionTest, ProgressEventsPerBody)
{
    struct Case {
        const char* name;
        ScriptedServer::BodyMode mode;
        std::size_t size;
        std::int64_t announced;
    };
    const Case cases[] = {
        {"sized", ScriptedServer::BodyMode::ContentLength, 250000, 250000},
        {"chunked", ScriptedServer::BodyMode::Chunked, 250000, 0},
        {"until close", ScriptedServer::BodyMode::UntilClose, 250000, 0},
        {"empty", ScriptedServer::BodyMode::ContentLength, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool stream : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (stream ? " stream" : " text"));
            ScriptedServer::Answer served = ScriptedServer::ok(patternBody(c.size));
            served.mode = c.mode;
            served.blockSize = 25000;
            served.delayMsPerBlock = 2; // several reads
            server.route("*", "/p.zip", served);
            std::vector<std::int64_t> begins, works;
            const auto withHandlers = [&](HttpRequest r) {
                r.onBodyBegin = [&](std::int64_t max) { begins.push_back(max); };
                r.onBodyProgress = [&](std::int64_t n) { works.push_back(n); };
                return r;
            };

            EXPECT_TRUE(http.fetch(withHandlers(HttpRequest::head(url("p.zip")))).ok());
            EXPECT_TRUE(begins.empty()); // a HEAD has no body
            EXPECT_TRUE(works.empty());

            if (stream) {
                FileStream file(dir.file("p.zip"));
                EXPECT_TRUE(http.fetch(withHandlers(HttpRequest::get(url("p.zip"))), &file).ok());
            } else {
                const HttpAnswer answer = http.fetch(withHandlers(HttpRequest::get(url("p.zip"))));
                EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
                EXPECT_EQ(answer.text.size(), static_cast<qsizetype>(c.size));
            }
            EXPECT_EQ(begins, std::vector<std::int64_t>{c.announced});
            if (c.size > 0) {
                ASSERT_GE(works.size(), 2u);
                for (std::size_t i = 1; i < works.size(); ++i)
                    EXPECT_LT(works[i - 1], works[i]);
                EXPECT_GT(works.front(), 0);
                EXPECT_EQ(works.back(), static_cast<std::int64_t>(c.size));
            } else {
                EXPECT_TRUE(works.empty());
            }
        }
    }
}

// However many blocks arrive, onBodyProgress comes at most about 30 times a second,
// and the final count always comes before the call returns.
TEST_F(HttpConnectionTest, ProgressIsCoalesced)
{
    struct Case {
        const char* name;
        ScriptedServer::BodyMode mode;
    };
    const Case cases[] = {{"sized", ScriptedServer::BodyMode::ContentLength},
                          {"chunked", ScriptedServer::BodyMode::Chunked}};
    for (const Case& c : cases) {
        for (bool stream : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (stream ? " stream" : " text"));
            ScriptedServer::Answer answer = ScriptedServer::ok(patternBody(600000));
            answer.mode = c.mode;
            answer.blockSize = 2000;
            answer.delayMsPerBlock = 1; // 300 separate blocks over about half a second
            server.route("GET", "/many.zip", answer);
            std::vector<std::int64_t> works;
            HttpRequest request = HttpRequest::get(url("many.zip"));
            request.onBodyProgress = [&](std::int64_t n) { works.push_back(n); };
            const auto start = Clock::now();
            if (stream) {
                FileStream file(dir.file("many.zip"));
                EXPECT_TRUE(http.fetch(request, &file).ok());
            } else {
                EXPECT_TRUE(http.fetch(request).ok());
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            ASSERT_FALSE(works.empty());
            EXPECT_EQ(works.back(), 600000);
            EXPECT_LE(static_cast<long long>(works.size()), 2 + ms / 30) << ms << " ms";
            for (std::size_t i = 1; i < works.size(); ++i)
                EXPECT_LT(works[i - 1], works[i]);
        }
    }
}

// An exception from a progress handler ends the read and the request.
TEST_F(HttpConnectionTest, HandlerExceptionEndsTheRead)
{
    struct Stop : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    ScriptedServer::Answer served = ScriptedServer::ok(patternBody(200000));
    served.blockSize = 20000;
    served.delayMsPerBlock = 2;
    server.route("GET", "/h.zip", served);
    const std::string path = dir.file("h.zip");

    for (bool inBegin : {true, false}) {
        SCOPED_TRACE(inBegin ? "onBodyBegin" : "onBodyProgress");
        const std::string message = inBegin ? "range error in WorkBegin" : "range error in Work";
        std::int64_t first = 0;
        HttpRequest request = HttpRequest::get(url("h.zip"));
        request.onBodyBegin = [&](std::int64_t) {
            if (inBegin)
                throw Stop("range error in WorkBegin");
        };
        request.onBodyProgress = [&](std::int64_t n) {
            first = n;
            throw Stop("range error in Work");
        };
        {
            FileStream file(path);
            const HttpAnswer answer = http.fetch(request, &file);
            EXPECT_FALSE(answer.ok());
            EXPECT_EQ(str(answer.reason()), message);
        }
        EXPECT_EQ(readFile(path), served.body.substr(0, static_cast<std::size_t>(first)));
        const HttpAnswer text = http.fetch(request);
        EXPECT_FALSE(text.ok());
        EXPECT_EQ(str(text.reason()), message);
    }
    const HttpAnswer plain = getText(url("h.zip"));
    EXPECT_TRUE(plain.ok()) << plain.reason().toStdString();
    EXPECT_EQ(plain.text.size(), 200000);
}


// A stop set before a request begins (the abort() that follows it found no
// call running) ends that request unsent; an unset one lets it through.
TEST_F(HttpConnectionTest, ARequestBegunAfterAStopIsNotSent)
{
    server.route("GET", "/a.zip", ScriptedServer::ok("abc"));
    std::atomic<bool> stop {true};
    HttpRequest get = HttpRequest::get(url("a.zip"));
    get.stop = &stop;
    http.abort(); // between requests: nothing to end yet
    const HttpAnswer stopped = http.fetch(get);
    EXPECT_TRUE(stopped.failedWith(HttpFailure::Kind::Cancelled)) << stopped.reason().toStdString();
    EXPECT_EQ(server.requestCount(), 0u);
    stop = false;
    const HttpAnswer sent = http.fetch(get);
    EXPECT_TRUE(sent.ok()) << sent.reason().toStdString();
    EXPECT_EQ(server.requestCount(), 1u);
}

} // namespace
} // namespace sorvane::test
