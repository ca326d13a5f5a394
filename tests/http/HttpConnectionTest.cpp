// The kept connection, Connected/Disconnect (also across threads), cookies and
// the progress events.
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
    // Connected() once the peer's close has arrived; false after timeout.
    bool waitUntilDisconnected(std::chrono::milliseconds timeout = 5s)
    {
        const auto end = Clock::now() + timeout;
        while (http.Connected()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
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
        http.Disconnect(); // every case starts on a connection of its own
        server.clearRequests();
        ScriptedServer::Answer a = ScriptedServer::ok("answer body", "text/plain");
        for (const auto& h : c.headers)
            a.headers.push_back(h);
        a.closeAfter = c.closeAfter;
        server.route("*", "/k", a);
        const int before = server.connectionCount();
        http.Head(url("k"));
        EXPECT_EQ(c.reused, http.Connected());
        EXPECT_EQ(str(http.Get(url("k"))), "answer body");
        FileStream file(dir.file("k"));
        http.Get(url("k"), file);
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
            EXPECT_FALSE(http.Connected());
        }
    }
}

TEST_F(HttpConnectionTest, ConnectedFollowsTheConnection)
{
    EXPECT_FALSE(http.Connected()); // nothing opened yet
    server.route("*", "/x", ScriptedServer::ok("x"));
    http.Head(url("x"));
    EXPECT_TRUE(http.Connected());

    // The server closes the idle connection: Connected sees it, the next request reconnects.
    server.closeConnections();
    EXPECT_TRUE(waitUntilDisconnected());
    http.Head(url("x"));
    EXPECT_TRUE(http.Connected());
    EXPECT_EQ(connections(), (std::vector<int>{1, 2}));

    // Disconnect on the calling thread between calls.
    http.Disconnect();
    EXPECT_FALSE(http.Connected());
    http.Head(url("x"));
    EXPECT_TRUE(http.Connected());
    EXPECT_EQ(connections(), (std::vector<int>{1, 2, 3}));

    // A connection refused leaves nothing connected.
    RefusingPort refusing;
    EXPECT_THROW(http.Head(refusing.url("x")), HttpError);
    EXPECT_FALSE(http.Connected());
    // Disconnect without any connection is harmless.
    http.Disconnect();
    http.Disconnect();
    EXPECT_EQ(str(http.Get(url("x"))), "x");
}

// Disconnect from another thread ends a stream GET that is blocked on the socket.
TEST_F(HttpConnectionTest, DisconnectFromAnotherThreadEndsABlockedGet)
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
        ScriptedServer::Answer a = ScriptedServer::ok(patternBody(100000));
        a.mode = c.mode;
        a.stallAfter = c.stallAfter;
        a.blockSize = 8000;
        server.route("GET", "/stall.zip", a);

        std::atomic<std::int64_t> received{-1};
        http.OnWorkBegin = [&](std::int64_t) { received = 0; };
        http.OnWork = [&](std::int64_t n) { received = n; };
        const std::string path = dir.file("stall.zip");
        std::promise<Clock::time_point> failedAt;
        std::string error;
        std::thread worker([&] {
            FileStream file(path);
            try {
                http.Get(url("stall.zip"), file);
                error = "no exception";
            } catch (const HttpError& e) {
                error = e.what();
            }
            failedAt.set_value(Clock::now());
        });

        // Wait until everything before the stall has arrived.
        const auto deadline = Clock::now() + 10s;
        while (received.load() < static_cast<std::int64_t>(c.stallAfter) && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms); // let the worker block in its read
        EXPECT_TRUE(http.Connected());

        std::future<Clock::time_point> done = failedAt.get_future();
        const auto disconnectAt = Clock::now();
        http.Disconnect();
        if (done.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "Disconnect did not end the GET";
            server.closeConnections(); // let the worker go
        }
        worker.join();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(done.get() - disconnectAt);
        RecordProperty(std::string("disconnect_ms_") + std::to_string(&c - cases), static_cast<int>(elapsed.count()));
        EXPECT_LT(elapsed.count(), 100);
        EXPECT_NE(error, "no exception");
        EXPECT_FALSE(http.Connected());
        EXPECT_EQ(readFile(path), a.body.substr(0, c.stallAfter)); // cut back to what arrived
        http.OnWorkBegin = nullptr;
        http.OnWork = nullptr;

        // The next request goes out on a new connection.
        server.route("GET", "/after", ScriptedServer::ok("after"));
        EXPECT_EQ(str(http.Get(url("after"))), "after");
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

    EXPECT_EQ(str(http.Get(url("set"))), "set");
    http.Head(url("next"));
    EXPECT_EQ(str(http.Get(url("zone/page"))), "zone");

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
    http.Get(url("change"));
    http.Head(url("next"));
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
            ScriptedServer::Answer a = ScriptedServer::ok(patternBody(c.size));
            a.mode = c.mode;
            a.blockSize = 25000;
            a.delayMsPerBlock = 2; // several reads
            server.route("*", "/p.zip", a);
            std::vector<std::int64_t> begins, works;
            http.OnWorkBegin = [&](std::int64_t max) { begins.push_back(max); };
            http.OnWork = [&](std::int64_t n) { works.push_back(n); };

            http.Head(url("p.zip"));
            EXPECT_TRUE(begins.empty()); // a HEAD has no body
            EXPECT_TRUE(works.empty());

            if (stream) {
                FileStream file(dir.file("p.zip"));
                http.Get(url("p.zip"), file);
            } else {
                EXPECT_EQ(http.Get(url("p.zip")).size(), static_cast<qsizetype>(c.size));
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
            http.OnWorkBegin = nullptr;
            http.OnWork = nullptr;
        }
    }
}

// However many blocks arrive, OnWork comes at most about 30 times a second,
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
            ScriptedServer::Answer a = ScriptedServer::ok(patternBody(600000));
            a.mode = c.mode;
            a.blockSize = 2000;
            a.delayMsPerBlock = 1; // 300 separate blocks over about half a second
            server.route("GET", "/many.zip", a);
            std::vector<std::int64_t> works;
            http.OnWork = [&](std::int64_t n) { works.push_back(n); };
            const auto start = Clock::now();
            if (stream) {
                FileStream file(dir.file("many.zip"));
                http.Get(url("many.zip"), file);
            } else {
                http.Get(url("many.zip"));
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            ASSERT_FALSE(works.empty());
            EXPECT_EQ(works.back(), 600000);
            EXPECT_LE(static_cast<long long>(works.size()), 2 + ms / 30) << ms << " ms";
            for (std::size_t i = 1; i < works.size(); ++i)
                EXPECT_LT(works[i - 1], works[i]);
            http.OnWork = nullptr;
        }
    }
}

// An exception from a progress handler ends the read and leaves the call.
TEST_F(HttpConnectionTest, HandlerExceptionEndsTheRead)
{
    struct Stop : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    ScriptedServer::Answer a = ScriptedServer::ok(patternBody(200000));
    a.blockSize = 20000;
    a.delayMsPerBlock = 2;
    server.route("GET", "/h.zip", a);
    const std::string path = dir.file("h.zip");

    for (bool inBegin : {true, false}) {
        SCOPED_TRACE(inBegin ? "OnWorkBegin" : "OnWork");
        std::int64_t first = 0;
        http.OnWorkBegin = [&](std::int64_t) {
            if (inBegin)
                throw Stop("range error in WorkBegin");
        };
        http.OnWork = [&](std::int64_t n) {
            first = n;
            throw Stop("range error in Work");
        };
        {
            FileStream file(path);
            try {
                http.Get(url("h.zip"), file);
                ADD_FAILURE() << "no exception";
            } catch (const Stop& e) {
                EXPECT_STREQ(e.what(), inBegin ? "range error in WorkBegin" : "range error in Work");
            }
        }
        EXPECT_EQ(readFile(path), a.body.substr(0, static_cast<std::size_t>(first)));
        EXPECT_THROW(http.Get(url("h.zip")), Stop);
    }
    http.OnWorkBegin = nullptr;
    http.OnWork = nullptr;
    EXPECT_EQ(http.Get(url("h.zip")).size(), 200000);
}

} // namespace
} // namespace sorvane::test
