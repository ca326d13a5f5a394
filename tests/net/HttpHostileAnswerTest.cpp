// Answers a hostile or broken server may send: folded header lines, bytes that
// trickle inside a header line or a chunk extension, a redirect whose body goes
// on and on, and a body that never ends at a few bytes a second.
#include "HttpFixture.h"
#include "support/EnvScope.h"

#include "net/HttpDate.h"

#include <optional>

namespace sorvane::test {
namespace {

class HttpHostileAnswerTest : public HttpFixture {
protected:
    void setLimits(const std::function<void(HttpLimits&)>& change)
    {
        HttpLimits limits;
        change(limits);
        http.setLimits(limits);
    }
    static ScriptedServer::Answer raw(std::string bytes)
    {
        ScriptedServer::Answer answer;
        answer.raw = std::move(bytes);
        return answer;
    }
};

// A line that begins with a space or a tab continues the header field before
// it: the fold becomes one space, and a continuation is never a field of its own.
TEST_F(HttpHostileAnswerTest, FoldedHeaderLinesAreUnfolded)
{
    const auto date = [](const char* text) { return HttpDate::parse(text); };
    struct Case {
        const char* name;
        std::string head; // the header lines after the status line, up to the empty line
        std::int64_t length;
        std::optional<std::chrono::sys_seconds> lastModified;
        std::string etag;
        std::string contentType;
    };
    const std::string T = "Sun, 06 Nov 1994 08:49:37 GMT";
    const Case cases[] = {
        {"Last-Modified folded with a space", "Last-Modified: Sun, 06 Nov\r\n 1994 08:49:37 GMT\r\nContent-Length: 5\r\n",
         5, date("Sun, 06 Nov 1994 08:49:37 GMT"), "", ""},
        {"Last-Modified folded twice, with a tab", "Last-Modified: Sun,\r\n\t06 Nov 1994\r\n  \t 08:49:37 GMT\r\nContent-Length: 5\r\n",
         5, date("Sun, 06 Nov 1994 08:49:37 GMT"), "", ""},
        {"a continuation that looks like a Content-Length",
         "X-Note: first\r\n Content-Length: 1000\r\nContent-Length: 5\r\nLast-Modified: " + T + "\r\n", 5, date(T.c_str()), "", ""},
        {"a folded last field before the empty line", "Content-Length: 5\r\nETag: \"v1\r\n 2\"\r\n", 5, std::nullopt,
         "\"v1 2\"", ""},
        {"a folded Content-Type", "Content-Length: 5\r\nContent-Type: text/plain;\r\n charset=utf-8\r\n", 5, std::nullopt, "",
         "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        for (const bool head : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (head ? " (HEAD)" : " (GET)"));
            server.route("*", "/f.zip", raw("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + (head ? "" : "hello")));
            FileStream file(dir.file("f.zip"));
            const HttpAnswer answer = head ? http.fetch(HttpRequest::head(url("f.zip"))) : getInto(file, url("f.zip"));
            file.close();
            ASSERT_TRUE(answer.ok()) << answer.reason().toStdString();
            EXPECT_EQ(answer.contentLength, c.length);
            EXPECT_EQ(answer.lastModified, c.lastModified);
            EXPECT_EQ(str(answer.etag), c.etag);
            EXPECT_EQ(str(answer.contentType), c.contentType);
            if (!head) {
                EXPECT_EQ(readFile(dir.file("f.zip")), "hello");
                EXPECT_EQ(answer.bodyBytes, 5);
            }
        }
    }
}

// The idle limit is a silence: bytes that arrive one by one inside a header
// line or a chunk extension keep the exchange alive, as a body's bytes do.
TEST_F(HttpHostileAnswerTest, SlowBytesInsideALineAreNotSilence)
{
    setLimits([](HttpLimits& l) { l.idleTimeoutMs = 1000; });
    const std::string slowValue = "abcdefg"; // one byte per 0.5 s: 3 s in all
    struct Case {
        const char* name;
        std::string raw;
        std::string trickled; // the part of raw that comes slowly
        std::string body;
    };
    const Case cases[] = {
        {"a header line", "HTTP/1.1 200 OK\r\nX-Slow: " + slowValue + "\r\nContent-Length: 5\r\n\r\nhello", slowValue, "hello"},
        {"the status line", "HTTP/1.1 200 OK" + slowValue + "\r\nContent-Length: 5\r\n\r\nhello", slowValue, "hello"},
        {"a chunk extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=" + slowValue + "\r\nhello\r\n0\r\n\r\n", slowValue,
         "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.closeConnection();
        ScriptedServer::Answer served = raw(c.raw);
        served.trickleFrom = c.raw.find(c.trickled);
        served.trickleTo = served.trickleFrom + c.trickled.size();
        served.blockSize = 1;
        served.delayMsPerBlock = 500;
        server.route("GET", "/slow.zip", served);
        const CallOutcome out = runGuarded(
            [&] {
                FileStream file(dir.file("slow.zip"));
                HttpAnswer answer = getInto(file, url("slow.zip"));
                file.close();
                return answer;
            },
            15000);
        EXPECT_FALSE(out.stuck);
        EXPECT_FALSE(out.failed) << out.error;
        EXPECT_EQ(readFile(dir.file("slow.zip")), c.body);
    }

    // Silence itself still ends it, inside a line as well.
    ScriptedServer::Answer stops = raw("HTTP/1.1 200 OK\r\nX-Slow: abc");
    stops.hold = true;
    server.route("GET", "/stops.zip", stops);
    const CallOutcome out = runGuarded([&] { return getText(url("stops.zip")); });
    EXPECT_FALSE(out.stuck) << "the idle limit did not fire";
    EXPECT_TRUE(out.answer.failedWith(Kind::TimedOut)) << out.error;
    EXPECT_EQ(out.error, "no data received for 1 s");
}

// A redirect's body that has begun is read for a bounded time and size only;
// then its connection is closed and the redirect followed.
TEST_F(HttpHostileAnswerTest, RedirectBodyIsReadWithinBounds)
{
    setLimits([](HttpLimits& l) {
        l.redirectBodyReadMs = 300;
        l.maxRedirectBodyBytes = 64 * 1024;
    });
    ScriptedServer::Answer trickling = ScriptedServer::status("302 Found", {{"Location", "/target.zip"}});
    trickling.body = std::string(2000, 'r');
    trickling.blockSize = 10;
    trickling.delayMsPerBlock = 50; // 10 s in all
    ScriptedServer::Answer endlessChunks = trickling;
    endlessChunks.mode = ScriptedServer::BodyMode::Chunked;
    ScriptedServer::Answer huge = ScriptedServer::status("302 Found", {{"Location", "/target.zip"}});
    huge.body = std::string(std::size_t{64} << 20, 'h'); // at full speed, far more than the bound
    ScriptedServer::Answer small = ScriptedServer::status("302 Found", {{"Location", "/target.zip"}});
    small.body = std::string(1000, 's');
    struct Case {
        const char* name;
        ScriptedServer::Answer redirect;
        bool sameConnection; // the body was read to its end
    };
    const Case cases[] = {
        {"a body that trickles past the time bound", trickling, false},
        {"a chunked body that trickles past the time bound", endlessChunks, false},
        {"a body far larger than the size bound", huge, false},
        {"a small body, read to its end", small, true},
    };
    server.route("GET", "/target.zip", ScriptedServer::ok("the archive"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.closeConnection();
        server.clearRequests();
        server.route("GET", "/jump.zip", c.redirect);
        std::string body;
        const CallOutcome out = runGuarded([&] {
            FileStream file(dir.file("target.zip"));
            HttpAnswer answer = getInto(file, url("jump.zip"), Redirects::Follow);
            file.close();
            body = readFile(dir.file("target.zip"));
            return answer;
        });
        EXPECT_FALSE(out.stuck) << "the redirect body was read without bound";
        EXPECT_FALSE(out.failed) << out.error;
        EXPECT_EQ(body, "the archive");
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].target, "/target.zip");
        EXPECT_EQ(reqs[1].connection == reqs[0].connection, c.sameConnection);
    }
}

// A transfer slower than the minimum speed over the window fails as a
// time-out, one that may pass (so it is tried again); 0 turns the limit off.
TEST_F(HttpHostileAnswerTest, MinimumSpeedOverAWindow)
{
    static_assert(HttpLimits::DefaultMinBytesPerSecond == 100);
    static_assert(HttpLimits::DefaultMinSpeedWindowMs == 120000);
    const HttpLimits defaults;
    EXPECT_EQ(defaults.minBytesPerSecond, 100);
    EXPECT_EQ(defaults.minSpeedWindowMs, 120000);

    ScriptedServer::Answer crawling = ScriptedServer::ok(std::string(5000, 'c'));
    crawling.blockSize = 10;
    crawling.delayMsPerBlock = 200; // 50 bytes/s: 100 s in all
    ScriptedServer::Answer crawlingChunks = crawling;
    crawlingChunks.mode = ScriptedServer::BodyMode::Chunked;
    ScriptedServer::Answer walking = ScriptedServer::ok(std::string(3000, 'w'));
    walking.blockSize = 100;
    walking.delayMsPerBlock = 100; // 1000 bytes/s: 3 s
    ScriptedServer::Answer crawlingShort = crawling;
    crawlingShort.body = std::string(60, 'c'); // 50 bytes/s for 1.2 s
    struct Case {
        const char* name;
        std::int64_t minBytesPerSecond;
        ScriptedServer::Answer answer;
        bool ok;
    };
    const Case cases[] = {
        {"50 bytes/s under a minimum of 100", 100, crawling, false},
        {"50 bytes/s chunked under a minimum of 100", 100, crawlingChunks, false},
        {"1000 bytes/s over a minimum of 100", 100, walking, true},
        {"50 bytes/s with the limit off", 0, crawlingShort, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.closeConnection();
        setLimits([&](HttpLimits& l) {
            l.minBytesPerSecond = c.minBytesPerSecond;
            l.minSpeedWindowMs = 1000;
        });
        server.route("GET", "/crawl.zip", c.answer);
        const CallOutcome out = runGuarded(
            [&] {
                FileStream file(dir.file("crawl.zip"));
                HttpAnswer answer = getInto(file, url("crawl.zip"));
                file.close();
                return answer;
            },
            8000);
        EXPECT_FALSE(out.stuck) << "the minimum speed did not end the transfer";
        EXPECT_EQ(out.answer.ok(), c.ok) << out.error;
        if (c.ok) {
            EXPECT_EQ(readFile(dir.file("crawl.zip")), c.answer.body);
        } else {
            EXPECT_TRUE(out.answer.failedWith(Kind::TimedOut)) << out.error;
            EXPECT_TRUE(out.answer.isTransient());
            EXPECT_EQ(out.error, "less than 100 bytes/s received over 1 s");
        }
    }
}

// The minimum speed is a setting of the environment, as the time-outs are:
// SORVANE_HTTP_MIN_SPEED in bytes a second (0: off) over
// SORVANE_HTTP_MIN_SPEED_WINDOW_MS, read when a client is made.
TEST_F(HttpHostileAnswerTest, MinimumSpeedFromTheEnvironment)
{
    ScriptedServer::Answer crawling = ScriptedServer::ok(std::string(150, 'c'));
    crawling.blockSize = 10;
    crawling.delayMsPerBlock = 200; // 50 bytes/s: 3 s in all
    server.route("GET", "/crawl.zip", crawling);
    struct Case {
        const char* speed; // nullptr: unset, the default of 100 bytes/s
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, false, "less than 100 bytes/s received over 1 s"},
        {"400", false, "less than 400 bytes/s received over 1 s"},
        {"10", true, ""},
        {"0", true, ""},
        {"fast", false, "less than 100 bytes/s received over 1 s"}, // not a number: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed ? c.speed : "unset");
        const EnvScope window(MinSpeedWindowVariable, "1000");
        const EnvScope speed(MinSpeedVariable, c.speed);
        HttpClient client;
        const CallOutcome out = runGuarded(
            client,
            [&] {
                FileStream file(dir.file("crawl.zip"));
                HttpAnswer answer = client.fetch(HttpRequest::get(url("crawl.zip"), Redirects::Refuse), &file);
                file.close();
                return answer;
            },
            8000);
        EXPECT_FALSE(out.stuck);
        EXPECT_EQ(out.answer.ok(), c.ok) << out.error;
        if (!c.ok) {
            EXPECT_EQ(out.error, c.error);
        }
    }
}

} // namespace
} // namespace sorvane::test
