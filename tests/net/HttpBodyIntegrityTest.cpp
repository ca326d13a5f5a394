// A body is only the caller's when it is whole: lengths that agree, a body that
// matches its length, a 2xx answer, a page of bounded size.
#include "HttpFixture.h"

namespace sorvane::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class HttpBodyIntegrityTest : public HttpFixture {};

TEST_F(HttpBodyIntegrityTest, ConflictingContentLengthsAreRefused)
{
    struct Case {
        const char* name;
        Headers lengths;
        bool refused;
    };
    // The body always has the length of the last value, which is what a reader
    // taking the last header would believe.
    const Case cases[] = {
        {"two headers", {{"Content-Length", "200000"}, {"Content-Length", "10"}}, true},
        {"one list", {{"Content-Length", "200000, 10"}}, true},
        {"list, then a header", {{"Content-Length", "10, 10"}, {"Content-Length", "11"}}, true},
        {"the same value twice", {{"Content-Length", "10"}, {"Content-Length", "10"}}, false},
        {"a list of the same value", {{"Content-Length", "10 , 10,10"}}, false},
    };
    enum class Call { Head, Text, Stream };
    for (const Case& c : cases) {
        for (Call call : {Call::Head, Call::Text, Call::Stream}) {
            SCOPED_TRACE(std::string(c.name) + (call == Call::Head ? " HEAD" : call == Call::Text ? " text" : " stream"));
            ScriptedServer::Answer answer = ScriptedServer::ok(std::string(10, 'x'));
            answer.headers.insert(answer.headers.end(), c.lengths.begin(), c.lengths.end());
            server.route("*", "/len.zip", answer);
            const std::string path = dir.file("len.zip");
            const CallOutcome out = runGuarded([&] {
                if (call == Call::Head) {
                    return head(url("len.zip"));
                } else if (call == Call::Text) {
                    return getText(url("len.zip"));
                } else {
                    FileStream file(path);
                    return getInto(file, url("len.zip"));
                }
            });
            EXPECT_FALSE(out.stuck);
            EXPECT_EQ(out.failed, c.refused) << out.error;
            if (out.failed) {
                EXPECT_NE(out.error.find("conflicting Content-Length values"), std::string::npos) << out.error;
            } else {
                EXPECT_EQ(out.answer.contentLength, 10);
                EXPECT_EQ(str(out.answer.text), call == Call::Text ? answer.body : "");
            }
            if (call == Call::Stream) {
                EXPECT_EQ(readFile(path), c.refused ? "" : answer.body);
            }
        }
    }
}

// A stream GET's body against the GET answer's length, or else the length
// announced before it, or else its clean end.
TEST_F(HttpBodyIntegrityTest, StreamBodyMustMatchItsLength)
{
    using Mode = ScriptedServer::BodyMode;
    constexpr std::size_t npos = std::string::npos;
    struct Case {
        const char* name;
        Mode mode;
        std::size_t size;      // body the server has
        std::size_t cut;       // bytes sent before closing (npos: all)
        std::int64_t expected; // length announced before the GET
        const char* error;     // part of the message, nullptr: complete
    };
    const Case cases[] = {
        {"to the close, short of the announced length", Mode::UntilClose, 200000, 60000, 200000,
         "body of 60000 bytes where 200000 were announced"},
        {"to the close, longer than announced", Mode::UntilClose, 250000, npos, 200000,
         "longer than the 200000 bytes announced"},
        {"to the close, as announced", Mode::UntilClose, 200000, npos, 200000, nullptr},
        {"to the close, nothing announced", Mode::UntilClose, 60000, npos, -1, nullptr},
        {"to the close, empty where bytes were announced", Mode::UntilClose, 0, npos, 5,
         "body of 0 bytes where 5 were announced"},
        {"chunked, short of the announced length", Mode::Chunked, 60000, npos, 200000,
         "body of 60000 bytes where 200000 were announced"},
        {"chunked, longer than announced", Mode::Chunked, 250000, npos, 200000, "longer than the 200000 bytes announced"},
        {"chunked, as announced", Mode::Chunked, 200000, npos, 200000, nullptr},
        {"chunked, cut before the last chunk", Mode::Chunked, 200000, 50000, -1, "chunked body cut off"},
        {"sized, cut", Mode::ContentLength, 200000, 60000, -1, "body of 60000 bytes where 200000 were announced"},
        // The GET answer's own length rules over the earlier one.
        {"sized, other than announced", Mode::ContentLength, 100, npos, 200000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer::Answer served = ScriptedServer::ok(patternBody(c.size));
        served.mode = c.mode;
        served.cutAfter = c.cut;
        served.blockSize = 10000;
        server.route("GET", "/a.zip", served);
        std::int64_t lastWork = -1;
        HttpRequest request = HttpRequest::get(url("a.zip"));
        request.expectedLength = c.expected;
        request.onBodyProgress = [&](std::int64_t n) { lastWork = n; };
        const std::string path = dir.file("a.zip");
        {
            FileStream file(path);
            const HttpAnswer answer = http.fetch(request, &file);
            if (answer.ok()) {
                EXPECT_EQ(c.error, nullptr) << "accepted";
                EXPECT_EQ(answer.bodyBytes, static_cast<std::int64_t>(c.size));
                EXPECT_EQ(lastWork, static_cast<std::int64_t>(c.size)); // the final count came before the return
            } else {
                EXPECT_FALSE(answer.failedWith(Kind::Status)) << answer.reason().toStdString();
                ASSERT_NE(c.error, nullptr) << answer.reason().toStdString();
                // A body that stopped short may come whole next time; one longer than its length will not.
                const bool longer = std::string(c.error).find("longer") != std::string::npos;
                EXPECT_TRUE(answer.failedWith(longer ? Kind::Body : Kind::Incomplete)) << answer.reason().toStdString();
                EXPECT_EQ(answer.isTransient(), !longer);
                EXPECT_NE(answer.failure->message.find(c.error), std::string::npos) << answer.failure->message;
                EXPECT_EQ(answer.bodyBytes, -1);
            }
        }
        const std::string got = readFile(path);
        if (!c.error) {
            EXPECT_EQ(got, served.body);
        } else {
            EXPECT_EQ(got, served.body.substr(0, got.size())); // what arrived, and no more than announced
        }
        if (c.expected >= 0 && c.mode != Mode::ContentLength) {
            EXPECT_LE(got.size(), static_cast<std::size_t>(c.expected)); // reading stopped once it was exceeded
        }
    }
    // The client goes on after each failure.
    server.route("GET", "/fine", ScriptedServer::ok("fine"));
    EXPECT_EQ(str(getText(url("fine")).text), "fine");
}

// Only a 2xx answer is a body: the redirect answer at the limit leaves the stream
// empty and says so.
TEST_F(HttpBodyIntegrityTest, RedirectLoopLeavesTheStreamEmpty)
{
    server.route("GET", "/real.zip", ScriptedServer::ok(patternBody(5000)));
    ScriptedServer::Answer loop = ScriptedServer::status("302 Found", {{"Location", "/loop.zip"}});
    loop.body = patternBody(3000);
    server.route("GET", "/loop.zip", loop);

    const std::string path = dir.file("out.zip");
    FileStream file(path);
    const HttpAnswer real = getInto(file, url("real.zip"), Redirects::Follow);
    EXPECT_TRUE(real.ok()) << real.reason().toStdString();
    EXPECT_EQ(real.bodyBytes, 5000);
    FileStream second(dir.file("loop.zip"));
    HttpRequest request = HttpRequest::get(url("loop.zip"), Redirects::Follow);
    request.expectedLength = 5000;
    const HttpAnswer looped = http.fetch(request, &second);
    EXPECT_TRUE(looped.failedWith(Kind::RedirectLimit)) << looped.reason().toStdString();
    EXPECT_EQ(looped.status, 302);
    EXPECT_EQ(looped.bodyBytes, -1);
    EXPECT_EQ(second.size(), 0);
    EXPECT_EQ(second.position(), 0);
    EXPECT_EQ(server.requestCount(), 1u + 5u);
    // A text GET of the loop: an empty text, no body.
    const HttpAnswer text = getText(url("loop.zip"), Redirects::Follow);
    EXPECT_TRUE(text.failedWith(Kind::RedirectLimit)) << text.reason().toStdString();
    EXPECT_EQ(str(text.text), "");
    EXPECT_EQ(text.bodyBytes, -1);
}

TEST_F(HttpBodyIntegrityTest, PageLargerThanTheLimitFails)
{
    HttpLimits limits;
    limits.maxTextBytes = 100000;
    http.setLimits(limits);
    using Mode = ScriptedServer::BodyMode;
    struct Case {
        const char* name;
        Mode mode;
        std::size_t size;
        bool fits;
    };
    const Case cases[] = {
        {"sized, too large", Mode::ContentLength, 150000, false},
        {"chunked, too large", Mode::Chunked, 150000, false},
        {"to the close, too large", Mode::UntilClose, 150000, false},
        {"sized, at the limit", Mode::ContentLength, 100000, true},
        {"chunked, at the limit", Mode::Chunked, 100000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer::Answer served = ScriptedServer::ok(std::string(c.size, 'p'), "text/html");
        served.mode = c.mode;
        server.route("GET", "/index.html", served);
        std::int64_t received = 0;
        HttpRequest request = HttpRequest::get(url("index.html"));
        request.onBodyProgress = [&](std::int64_t n) { received = n; };
        const HttpAnswer answer = http.fetch(request);
        if (answer.ok()) {
            EXPECT_EQ(answer.text.size(), static_cast<qsizetype>(c.size));
            EXPECT_TRUE(c.fits) << "accepted";
        } else {
            EXPECT_FALSE(c.fits) << answer.failure->message;
            EXPECT_TRUE(answer.failedWith(Kind::Body)) << answer.failure->message;
            EXPECT_NE(answer.failure->message.find("limit of 100000 bytes"), std::string::npos)
                << answer.failure->message;
            EXPECT_LE(received, 100000);
        }
        // A file is not a page: no limit for a stream GET.
        FileStream file(dir.file("index.html"));
        const HttpAnswer stream = getInto(file, url("index.html"));
        EXPECT_TRUE(stream.ok()) << stream.reason().toStdString();
        EXPECT_EQ(file.size(), static_cast<std::int64_t>(c.size));
    }
}

// Without limits set, a page larger than HttpLimits' default of 64 MiB fails, naming that limit.
TEST_F(HttpBodyIntegrityTest, DefaultPageLimitIs64MiB)
{
    static_assert(HttpLimits::DefaultMaxTextBytes == std::int64_t{64} << 20);
    EXPECT_EQ(HttpLimits().maxTextBytes, HttpLimits::DefaultMaxTextBytes);
    const std::size_t size = static_cast<std::size_t>(HttpLimits::DefaultMaxTextBytes) + 1;
    server.route("GET", "/huge.html", ScriptedServer::ok(std::string(size, 'p'), "text/html"));
    const CallOutcome out = runGuarded([&] { return getText(url("huge.html")); }, 30000);
    EXPECT_FALSE(out.stuck);
    ASSERT_TRUE(out.failed) << "accepted";
    EXPECT_TRUE(out.answer.failedWith(Kind::Body)) << out.error;
    EXPECT_NE(out.error.find("limit of 64 MiB"), std::string::npos) << out.error;
}

} // namespace
} // namespace sorvane::test
