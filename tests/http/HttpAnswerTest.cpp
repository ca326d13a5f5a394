// The answer rules, bodies, and the state that survives failures.
#include "HttpFixture.h"

#include "core/DateTimeValue.h"

#include <ctime>

namespace sorvane::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class HttpAnswerTest : public HttpFixture {};

TEST_F(HttpAnswerTest, StatusRules)
{
    struct Case {
        std::string status;
        bool ok;
    };
    const Case cases[] = {
        {"200 OK", true},
        {"203 Non-Authoritative Information", true},
        {"206 Partial Content", true},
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
        ScriptedServer::Answer a = ScriptedServer::ok(body, "text/html");
        a.status = c.status;
        if (c.status.starts_with("304"))
            a.body.clear(); // a 304 never has one
        server.route("*", "/s", a);
        const int code = std::atoi(c.status.c_str());

        // HEAD, text GET and stream GET: rejected ones fail with the code and the status line.
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(kind);
            // Appended, not "s" + std::to_string(kind): GCC 12 at -O3 reports a false
            // -Wrestrict inside libstdc++ for a literal plus a temporary string.
            const std::string file = dir.file(std::string("s").append(std::to_string(kind)));
            try {
                if (kind == 0) {
                    http.Head(url("s"));
                } else if (kind == 1) {
                    EXPECT_EQ(str(http.Get(url("s"))), a.body);
                } else {
                    FileStream stream(file);
                    http.Get(url("s"), stream);
                }
                EXPECT_TRUE(c.ok);
            } catch (const HttpProtocolError& e) {
                EXPECT_FALSE(c.ok);
                EXPECT_EQ(e.code, code);
                EXPECT_EQ(std::string(e.what()), "HTTP/1.1 " + c.status);
            }
            EXPECT_EQ(http.ResponseCode(), code);
            if (kind == 2) {
                // Nothing of a rejected answer reaches the stream.
                EXPECT_EQ(readFile(file), c.ok ? a.body : "");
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
        {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal", 102, false},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal", 103,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        ScriptedServer::Answer a;
        a.raw = c.raw;
        server.route("GET", "/i", a);
        try {
            EXPECT_EQ(str(http.Get(url("i"))), "final");
            EXPECT_TRUE(c.ok);
        } catch (const HttpProtocolError& e) {
            EXPECT_FALSE(c.ok);
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_EQ(http.ResponseCode(), c.code);
    }
}

TEST_F(HttpAnswerTest, ResponseCodeBeforeAnyAnswerAndAfterLaterFailures)
{
    RefusingPort refusing;
    EXPECT_EQ(http.ResponseCode(), -1);
    EXPECT_THROW(http.Head(refusing.url("Tarvo/zip/A.zip")), HttpError);
    EXPECT_EQ(http.ResponseCode(), -1);
    EXPECT_EQ(http.Response().ContentLength, -1);
    EXPECT_EQ(http.Response().LastModified, 0);

    server.route("HEAD", "/ok.zip",
                 ScriptedServer::ok("12345", "application/zip", "Sat, 04 Apr 2020 01:00:00 GMT"));
    http.Head(url("ok.zip"));
    ASSERT_EQ(http.ResponseCode(), 200);
    const double lastModified = http.Response().LastModified;

    // Failures after an answer: refused connection, unsupported scheme, a server
    // that closes without answering; the earlier answer stays in place.
    ScriptedServer::Answer silent;
    silent.raw = "";
    silent.cutAfter = 0;
    ScriptedServer::Answer garbage;
    garbage.raw = "this is no status line\r\n\r\n";
    garbage.closeAfter = true;
    server.route("HEAD", "/garbage", garbage);
    const QString failing[] = {refusing.url("x.zip"), QStringLiteral("https://127.0.0.1/x.zip"), url("garbage")};
    for (const QString& f : failing) {
        SCOPED_TRACE(str(f));
        EXPECT_THROW(http.Head(f), HttpError);
        EXPECT_EQ(http.ResponseCode(), 200);
        EXPECT_EQ(http.Response().ContentLength, 5);
        EXPECT_EQ(http.Response().LastModified, lastModified);
        EXPECT_EQ(str(http.URL().uri()), uri("ok.zip"));
    }
    // A later rejected answer does replace it.
    EXPECT_THROW(http.Head(url("missing")), HttpProtocolError);
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(http.Response().ContentLength, 35);
    EXPECT_EQ(http.Response().LastModified, 0);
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
        ScriptedServer::Answer a = ScriptedServer::ok("");
        if (c.header)
            a.headers.emplace_back("Content-Length", c.header);
        else
            a.omitContentLength = true;
        server.route("HEAD", "/len", a);
        http.Head(url("len"));
        EXPECT_EQ(http.Response().ContentLength, c.expected);
    }
    // The connection was kept throughout.
    EXPECT_EQ(server.connectionCount(), 1);

    // A GET body whose length is not a number has no trustworthy end: it fails.
    ScriptedServer::Answer bad = ScriptedServer::ok("body");
    bad.headers.emplace_back("Content-Length", "abc");
    server.route("GET", "/badlen", bad);
    EXPECT_THROW(http.Get(url("badlen")), HttpError);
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

TEST_F(HttpAnswerTest, LastModifiedHeaderInLocalTime)
{
    TokyoTime tokyo;
    ASSERT_EQ(DateTimeValue::currentUtcOffsetSeconds(), 9 * 3600);
    const double april4at10 = 43925.0 + 10.0 / 24.0; // 2020-04-04 10:00:00
    struct Case {
        const char* header; // nullptr: none
        double expected;
    };
    const Case cases[] = {
        {"Sat, 04 Apr 2020 01:00:00 GMT", april4at10},
        {"Saturday, 04-Apr-20 01:00:00 GMT", april4at10},
        {"Sat Apr  4 01:00:00 2020", april4at10},
        {"Sat, 04 Apr 2020 10:00:00 +0900", april4at10},
        {"Fri, 03 Apr 2020 20:00:00 EST", april4at10},
        {"Sat, 04 Apr 2020 01:30:00 GMT", april4at10 + 0.5 / 24.0},
        {nullptr, 0},
        {"", 0},
        {"yesterday", 0},
        {"Sat, 31 Apr 2020 01:00:00 GMT", 0},
        {"Sat, 04 Apr 2020 25:00:00 GMT", 0},
        {"2020-04-04T01:00:00Z", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        ScriptedServer::Answer a = ScriptedServer::ok("x");
        if (c.header)
            a.headers.emplace_back("Last-Modified", c.header);
        server.route("HEAD", "/lm", a);
        http.Head(url("lm"));
        EXPECT_NEAR(http.Response().LastModified, c.expected, 1e-9);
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
        ScriptedServer::Answer a = ScriptedServer::ok(patternBody(c.size, static_cast<unsigned>(c.size)));
        a.mode = c.mode;
        a.blockSize = c.block;
        server.route("GET", "/body.zip", a);
        const std::string path = dir.file("body.zip");
        {
            FileStream file(path);
            // The body goes in from the current position.
            file.write("HEAD:", 5);
            http.Get(url("body.zip"), file);
            EXPECT_EQ(file.position(), static_cast<std::int64_t>(5 + c.size));
        }
        EXPECT_EQ(readFile(path), "HEAD:" + a.body);
        // The same body as text: one character per byte for this type.
        EXPECT_EQ(http.Get(url("body.zip")).toLatin1().toStdString(), a.body);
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
        ScriptedServer::Answer a = ScriptedServer::ok(patternBody(c.size));
        a.mode = c.mode;
        a.cutAfter = c.cut;
        a.blockSize = 10000;
        server.route("GET", "/cut.zip", a);
        const std::string path = dir.file("cut.zip");
        {
            FileStream file(path);
            EXPECT_THROW(http.Get(url("cut.zip"), file), HttpError);
            EXPECT_EQ(file.size(), static_cast<std::int64_t>(c.cut));
        }
        EXPECT_EQ(readFile(path), a.body.substr(0, c.cut));
        EXPECT_EQ(http.ResponseCode(), 200);
        // A text GET of a cut body fails as well.
        EXPECT_THROW(http.Get(url("cut.zip")), HttpError);
    }
    // The client recovers on a new connection.
    server.route("GET", "/fine", ScriptedServer::ok("fine"));
    EXPECT_EQ(str(http.Get(url("fine"))), "fine");
}

// While a sized body comes in, the file already has its final length.
TEST_F(HttpAnswerTest, FileIsPresizedToTheAnnouncedLength)
{
    ScriptedServer::Answer a = ScriptedServer::ok(patternBody(100000));
    a.blockSize = 20000;
    server.route("GET", "/sized.zip", a);
    FileStream file(dir.file("sized.zip"));
    file.write("0123456789", 10);
    std::vector<std::int64_t> sizes;
    http.OnWork = [&](std::int64_t) { sizes.push_back(file.size()); };
    http.Get(url("sized.zip"), file);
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
        try {
            http.Get(url("Tarvo/zip/missing.zip"), file);
            ADD_FAILURE() << "no exception";
        } catch (const HttpProtocolError& e) {
            EXPECT_EQ(e.code, 404);
            EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
        }
        EXPECT_EQ(file.size(), 0);
    }
    EXPECT_EQ(readFile(path), "");
}

} // namespace
} // namespace sorvane::test
