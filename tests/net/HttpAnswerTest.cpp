// The answer rules, bodies, and what a failed answer says.
#include "HttpFixture.h"

#include <ctime>
#include <optional>

namespace sorvane::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class HttpAnswerTest : public HttpFixture {};

TEST_F(HttpAnswerTest, StatusRules)
{
    struct Case {
        std::string status;
        bool ok;
        std::string why = {}; // after the status line in the reason
    };
    // Only a 200 brings the resource: another 2xx, and a 206 to a request that
    // asked for no range, fail like a 404 (their bodies are read and dropped).
    const Case cases[] = {
        {"200 OK", true},
        {"203 Non-Authoritative Information", false, ": not the resource asked for"},
        {"204 No Content", false, ": not the resource asked for"},
        {"205 Reset Content", false, ": not the resource asked for"},
        {"206 Partial Content", false, ": a part that was not asked for"},
        {"304 Not Modified", false},
        {"400 Bad Request", false},
        {"401 Unauthorized", false},
        {"404 Not Found", false},
        {"407 Proxy Authentication Required", false},
        {"410 Gone", false},
        {"500 Internal Server Error", false},
        {"503 Service Unavailable", false},
    };
    const std::string body = "<html><body>body of the answer</body></html>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedServer::Answer served = ScriptedServer::ok(body, "text/html");
        served.status = c.status;
        if (c.status.starts_with("304") || c.status.starts_with("204"))
            served.body.clear(); // a 304 or 204 never has one
        server.route("*", "/s", served);
        const int code = std::atoi(c.status.c_str());

        // HEAD, text GET and stream GET: rejected ones fail with the code and the status line.
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(kind);
            // Appended, not "s" + std::to_string(kind): GCC 12 at -O3 reports a false
            // -Wrestrict inside libstdc++ for a literal plus a temporary string.
            const std::string file = dir.file(std::string("s").append(std::to_string(kind)));
            HttpAnswer answer;
            if (kind == 0) {
                answer = head(url("s"));
            } else if (kind == 1) {
                answer = getText(url("s"));
                if (c.ok) {
                    EXPECT_EQ(str(answer.text), served.body);
                }
            } else {
                FileStream stream(file);
                answer = getInto(stream, url("s"));
            }
            EXPECT_EQ(answer.ok(), c.ok) << answer.reason().toStdString();
            if (!c.ok) {
                EXPECT_TRUE(answer.failedWith(Kind::Status));
                // A HEAD gets the same verdict as a GET.
                EXPECT_EQ(str(answer.reason()), "HTTP/1.1 " + c.status + c.why);
            }
            EXPECT_EQ(answer.status, code);
            EXPECT_EQ(answer.statusLine, "HTTP/1.1 " + c.status);
            if (kind == 2) {
                // Nothing of a rejected answer reaches the stream.
                EXPECT_EQ(readFile(file), c.ok ? served.body : "");
            }
        }
    }
    // The bodies of rejected answers were read to their end: one connection throughout.
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpAnswerTest, InterimAnswers)
{
    struct Case {
        std::string raw;
        int code;
        bool ok;
    };
    const Case cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal", 200, true},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal",
         200, true},
        // Every 1xx but 101 is interim, its header lines included.
        {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal", 200, true},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal", 200,
         true},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\nContent-Length: 99\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 199 Whatever\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal",
         200, true},
        // 101 would switch protocols: a request that asked for no upgrade fails on it.
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal",
         101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        ScriptedServer::Answer served;
        served.raw = c.raw;
        server.route("GET", "/i", served);
        const HttpAnswer answer = getText(url("i"));
        EXPECT_EQ(answer.ok(), c.ok) << answer.reason().toStdString();
        if (c.ok) {
            EXPECT_EQ(str(answer.text), "final");
        } else {
            EXPECT_TRUE(answer.failedWith(Kind::Status));
        }
        EXPECT_EQ(answer.status, c.code);
    }
}

// A failed answer describes itself alone: no status when none arrived, whatever
// an earlier answer said; a rejected answer brings its own values.
TEST_F(HttpAnswerTest, StatusBeforeAnyAnswerAndAfterLaterFailures)
{
    RefusingPort refusing;
    const HttpAnswer refused = head(refusing.url("Tarvo/zip/A.zip"));
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.status, -1);
    EXPECT_EQ(refused.contentLength, -1);
    EXPECT_FALSE(refused.lastModified.has_value());

    server.route("HEAD", "/ok.zip",
                 ScriptedServer::ok("12345", "application/zip", "Sat, 04 Apr 2020 01:00:00 GMT"));
    const HttpAnswer good = head(url("ok.zip"));
    ASSERT_TRUE(good.ok()) << good.reason().toStdString();
    ASSERT_EQ(good.status, 200);
    ASSERT_EQ(good.contentLength, 5);
    ASSERT_TRUE(good.lastModified.has_value());

    // Failures after an answer: refused connection, unsupported scheme, a server
    // that closes without answering; none of them carries the earlier answer's values.
    ScriptedServer::Answer garbage;
    garbage.raw = "this is no status line\r\n\r\n";
    garbage.closeAfter = true;
    server.route("HEAD", "/garbage", garbage);
    const QString failing[] = {refusing.url("x.zip"), QStringLiteral("https://127.0.0.1/x.zip"), url("garbage")};
    for (const QString& f : failing) {
        SCOPED_TRACE(str(f));
        const HttpAnswer failed = head(f);
        EXPECT_FALSE(failed.ok());
        EXPECT_FALSE(failed.failedWith(Kind::Status)) << failed.reason().toStdString();
        EXPECT_EQ(failed.status, -1);
        EXPECT_EQ(failed.contentLength, -1);
        EXPECT_FALSE(failed.lastModified.has_value());
        EXPECT_EQ(failed.bodyBytes, -1);
    }
    // A later rejected answer has its own values.
    const HttpAnswer missing = head(url("missing"));
    EXPECT_TRUE(missing.failedWith(Kind::Status));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.contentLength, 35);
    EXPECT_FALSE(missing.lastModified.has_value());
    EXPECT_EQ(str(missing.url.uri()), uri("missing"));
}

TEST_F(HttpAnswerTest, ContentLengthHeader)
{
    struct Case {
        const char* header; // nullptr: none
        std::int64_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"123", 123},
        {" 77 ", 77},
        {"2147483648", 2147483648LL},
        {"9999999999", 9999999999LL},
        {nullptr, -1},
        {"abc", -1},
        {"12a", -1},
        {"-5", -1},
        {"", -1},
        {"99999999999999999999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        ScriptedServer::Answer served = ScriptedServer::ok("");
        if (c.header)
            served.headers.emplace_back("Content-Length", c.header);
        else
            served.omitContentLength = true;
        server.route("HEAD", "/len", served);
        const HttpAnswer answer = head(url("len"));
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        EXPECT_EQ(answer.contentLength, c.expected);
    }
    // The connection was kept throughout.
    EXPECT_EQ(server.connectionCount(), 1);

    // A GET body whose length is not a number has no trustworthy end: it fails.
    ScriptedServer::Answer bad = ScriptedServer::ok("body");
    bad.headers.emplace_back("Content-Length", "abc");
    server.route("GET", "/badlen", bad);
    EXPECT_FALSE(getText(url("badlen")).ok());
}

class TokyoTime {
public:
    TokyoTime()
    {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (old)
            oldTz_ = old;
        ::setenv("TZ", "Asia/Tokyo", 1);
        ::tzset();
    }
    ~TokyoTime()
    {
        if (hadTz_)
            ::setenv("TZ", oldTz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

// The answer gives the instant itself, whatever the local zone (here Tokyo, 9 hours
// ahead, where the instant below is 2020-04-04 10:00:00).
TEST_F(HttpAnswerTest, LastModifiedHeaderWhateverTheLocalZone)
{
    TokyoTime tokyo;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_NE(::localtime_r(&now, &local), nullptr);
    ASSERT_EQ(local.tm_gmtoff, 9 * 3600);
    constexpr long long april4at01Utc = 1585962000; // 2020-04-04 01:00:00 UTC
    struct Case {
        const char* header; // nullptr: none
        std::optional<long long> expected; // seconds since 1970 UTC; none: no date
    };
    const Case cases[] = {
        {"Sat, 04 Apr 2020 01:00:00 GMT", april4at01Utc},
        {"Saturday, 04-Apr-20 01:00:00 GMT", april4at01Utc},
        {"Sat Apr  4 01:00:00 2020", april4at01Utc},
        {"Sat, 04 Apr 2020 10:00:00 +0900", april4at01Utc},
        {"Fri, 03 Apr 2020 20:00:00 EST", april4at01Utc},
        {"Sat, 04 Apr 2020 01:30:00 GMT", april4at01Utc + 1800},
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Sat, 31 Apr 2020 01:00:00 GMT", std::nullopt},
        {"Sat, 04 Apr 2020 25:00:00 GMT", std::nullopt},
        {"2020-04-04T01:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        ScriptedServer::Answer served = ScriptedServer::ok("x");
        if (c.header)
            served.headers.emplace_back("Last-Modified", c.header);
        server.route("HEAD", "/lm", served);
        const HttpAnswer answer = head(url("lm"));
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        ASSERT_EQ(answer.lastModified.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(answer.lastModified->time_since_epoch().count(), *c.expected);
        }
    }
}

TEST_F(HttpAnswerTest, BodiesIntoAFile)
{
    struct Case {
        const char* name;
        ScriptedServer::BodyMode mode;
        std::size_t size;
        std::size_t block;
    };
    const Case cases[] = {
        {"content-length", ScriptedServer::BodyMode::ContentLength, 300000, 7000},
        {"chunked", ScriptedServer::BodyMode::Chunked, 300000, 7000},
        {"until close", ScriptedServer::BodyMode::UntilClose, 300000, 7000},
        {"empty content-length", ScriptedServer::BodyMode::ContentLength, 0, 100},
        {"empty chunked", ScriptedServer::BodyMode::Chunked, 0, 100},
        {"empty until close", ScriptedServer::BodyMode::UntilClose, 0, 100},
        {"one byte chunks", ScriptedServer::BodyMode::Chunked, 300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer::Answer served = ScriptedServer::ok(patternBody(c.size, static_cast<unsigned>(c.size)));
        served.mode = c.mode;
        served.blockSize = c.block;
        server.route("GET", "/body.zip", served);
        const std::string path = dir.file("body.zip");
        {
            FileStream file(path);
            // The body goes in from the current position.
            file.write("HEAD:", 5);
            const HttpAnswer answer = getInto(file, url("body.zip"));
            EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
            EXPECT_EQ(answer.bodyBytes, static_cast<std::int64_t>(c.size));
            EXPECT_EQ(file.position(), static_cast<std::int64_t>(5 + c.size));
        }
        EXPECT_EQ(readFile(path), "HEAD:" + served.body);
        // The same body as text: one character per byte for this type.
        const HttpAnswer text = getText(url("body.zip"));
        EXPECT_TRUE(text.ok()) << text.reason().toStdString();
        EXPECT_EQ(text.text.toLatin1().toStdString(), served.body);
    }
}

TEST_F(HttpAnswerTest, CutBodyFailsAndTheFileHoldsWhatArrived)
{
    struct Case {
        const char* name;
        ScriptedServer::BodyMode mode;
        std::size_t size;
        std::size_t cut;
    };
    const Case cases[] = {
        {"sized, cut in the middle", ScriptedServer::BodyMode::ContentLength, 200000, 123457},
        {"sized, cut at once", ScriptedServer::BodyMode::ContentLength, 200000, 0},
        {"sized, one byte short", ScriptedServer::BodyMode::ContentLength, 200000, 199999},
        {"chunked, cut", ScriptedServer::BodyMode::Chunked, 200000, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer::Answer served = ScriptedServer::ok(patternBody(c.size));
        served.mode = c.mode;
        served.cutAfter = c.cut;
        served.blockSize = 10000;
        server.route("GET", "/cut.zip", served);
        const std::string path = dir.file("cut.zip");
        {
            FileStream file(path);
            const HttpAnswer answer = getInto(file, url("cut.zip"));
            EXPECT_TRUE(answer.failedWith(Kind::Incomplete)) << answer.reason().toStdString();
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(file.size(), static_cast<std::int64_t>(c.cut));
        }
        EXPECT_EQ(readFile(path), served.body.substr(0, c.cut));
        // A text GET of a cut body fails as well.
        const HttpAnswer text = getText(url("cut.zip"));
        EXPECT_TRUE(text.failedWith(Kind::Incomplete)) << text.reason().toStdString();
        EXPECT_TRUE(text.isTransient());
    }
    // The client recovers on a new connection.
    server.route("GET", "/fine", ScriptedServer::ok("fine"));
    EXPECT_EQ(str(getText(url("fine")).text), "fine");
}

// While a sized body comes in, the file already has its final length.
TEST_F(HttpAnswerTest, FileIsPresizedToTheAnnouncedLength)
{
    ScriptedServer::Answer served = ScriptedServer::ok(patternBody(100000));
    served.blockSize = 20000;
    server.route("GET", "/sized.zip", served);
    FileStream file(dir.file("sized.zip"));
    file.write("0123456789", 10);
    std::vector<std::int64_t> sizes;
    HttpRequest request = HttpRequest::get(url("sized.zip"));
    request.onBodyProgress = [&](std::int64_t) { sizes.push_back(file.size()); };
    const HttpAnswer answer = http.fetch(request, &file);
    EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
    ASSERT_FALSE(sizes.empty());
    for (std::int64_t s : sizes)
        EXPECT_EQ(s, 100010);
    EXPECT_EQ(file.size(), 100010);
}

TEST_F(HttpAnswerTest, UnroutedAnswerNeverReachesTheStream)
{
    const std::string path = dir.file("missing.zip");
    {
        FileStream file(path);
        const HttpAnswer answer = getInto(file, url("Tarvo/zip/missing.zip"));
        EXPECT_TRUE(answer.failedWith(Kind::Status)) << answer.reason().toStdString();
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(str(answer.reason()), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(answer.bodyBytes, -1);
        EXPECT_EQ(file.size(), 0);
    }
    EXPECT_EQ(readFile(path), "");
}

} // namespace
} // namespace sorvane::test
