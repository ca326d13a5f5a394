// The redirect rule: counter per call, limit, HandleRedirects, 303, targets.
#include "HttpFixture.h"

namespace sorvane::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The location goes into the header as given, so a test can pass relative, odd or forbidden
// targets. With no body argument the answer's body is empty.
ScriptedServer::Answer redirect(const std::string& status, const std::string& location, std::string body = {})
{
    ScriptedServer::Answer a = ScriptedServer::status(status, {{"Location", location}, {"Content-Type", "text/html"}});
    a.body = std::move(body);
    return a;
}

enum class Call { Head, Text, Stream };
const char* name(Call c) { return c == Call::Head ? "HEAD" : c == Call::Text ? "text GET" : "stream GET"; }

class HttpRedirectTest : public HttpFixture {
protected:
    void SetUp() override { http.SetHandleRedirects(true); }

    // Runs one call; the text of a text GET, the file of a stream GET.
    std::string run(Call call, const QString& target)
    {
        switch (call) {
        case Call::Head:
            http.Head(target);
            return {};
        case Call::Text:
            return str(http.Get(target));
        case Call::Stream: {
            FileStream file(dir.file("out.bin"));
            http.Get(target, file);
            file.close();
            return readFile(dir.file("out.bin"));
        }
        }
        return {};
    }
};

TEST_F(HttpRedirectTest, FourRedirectsFollowedTheFifthReturned)
{
    EXPECT_EQ(http.RedirectMaximum(), 5);
    const char* statuses[] = {"301 Moved Permanently", "302 Found", "307 Temporary Redirect", "308 Permanent Redirect",
                              "302 Found"};
    for (int i = 1; i <= 5; ++i)
        server.route("*", "/r" + std::to_string(i),
                     redirect(statuses[i - 1], "/r" + std::to_string(i + 1), "redirect body " + std::to_string(i)));
    server.route("*", "/r6", ScriptedServer::ok("final body"));

    for (Call call : {Call::Head, Call::Text, Call::Stream}) {
        SCOPED_TRACE(name(call));
        server.clearRequests();
        std::string result;
        ASSERT_NO_THROW(result = run(call, url("r1")));
        EXPECT_EQ(result, ""); // no body of any redirect answer
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(reqs[i].target, "/r" + std::to_string(i + 1));
            EXPECT_EQ(reqs[i].method, call == Call::Head ? "HEAD" : "GET");
            EXPECT_EQ(reqs[i].connection, reqs[0].connection); // bodies drained, connection kept
        }
        EXPECT_EQ(http.ResponseCode(), 302);
        EXPECT_EQ(str(http.Response().Location), "/r6");
        EXPECT_EQ(str(http.URL().uri()), uri("r5"));
    }
}

TEST_F(HttpRedirectTest, ShorterChainsEndAtTheTarget)
{
    for (int hops = 0; hops <= 4; ++hops) {
        SCOPED_TRACE(hops);
        server.clearRoutes();
        server.clearRequests();
        for (int i = 0; i < hops; ++i)
            server.route("*", "/c" + std::to_string(i), redirect("302 Found", "/c" + std::to_string(i + 1), "moved"));
        server.route("*", "/c" + std::to_string(hops), ScriptedServer::ok("the archive", "application/zip"));
        for (Call call : {Call::Head, Call::Text, Call::Stream}) {
            SCOPED_TRACE(name(call));
            const std::string result = run(call, url("c0"));
            EXPECT_EQ(result, call == Call::Head ? "" : "the archive");
            EXPECT_EQ(http.ResponseCode(), 200);
            // Appended, not "c" + std::to_string(hops): GCC 12 at -O3 reports a false
            // -Wrestrict inside libstdc++ for a literal plus a temporary string.
            EXPECT_EQ(str(http.URL().uri()), uri(std::string("c").append(std::to_string(hops))));
        }
        EXPECT_EQ(server.requestCount(), 3u * (hops + 1));
    }
}

// The counter starts again at every call.
TEST_F(HttpRedirectTest, CounterIsPerCall)
{
    for (int i = 0; i < 3; ++i)
        server.route("*", "/k" + std::to_string(i), redirect("302 Found", "/k" + std::to_string(i + 1)));
    server.route("*", "/k3", ScriptedServer::ok("x"));
    for (int round = 0; round < 3; ++round) {
        http.Head(url("k0"));
        EXPECT_EQ(http.ResponseCode(), 200);
    }
    EXPECT_EQ(server.requestCount(), 12u);
}

// Answers that the rules reject even with redirects on.
TEST_F(HttpRedirectTest, RedirectWithoutUsableLocationFails)
{
    struct Case {
        std::string status;
        Headers headers;
        int code;
        std::string location;
    };
    const Case cases[] = {
        {"302 Found", {}, 302, ""},
        {"301 Moved Permanently", {{"Location", ""}}, 301, ""},
        {"303 See Other", {}, 303, ""},
        {"304 Not Modified", {{"Location", "/elsewhere"}}, 304, "/elsewhere"},
        {"300 Multiple Choices", {}, 300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.clearRequests();
        server.route("*", "/nl", ScriptedServer::status(c.status, c.headers));
        try {
            http.Head(url("nl"));
            ADD_FAILURE() << "no exception";
        } catch (const HttpProtocolError& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(std::string(e.what()), "HTTP/1.1 " + c.status);
        }
        EXPECT_EQ(http.ResponseCode(), c.code);
        EXPECT_EQ(str(http.Response().Location), c.location);
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

TEST_F(HttpRedirectTest, RedirectWithHandleRedirectsOffFailsWithItsCode)
{
    http.SetHandleRedirects(false);
    EXPECT_FALSE(http.HandleRedirects());
    server.route("*", "/target", ScriptedServer::ok("never"));
    for (const char* status : {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect"}) {
        for (Call call : {Call::Head, Call::Text, Call::Stream}) {
            SCOPED_TRACE(std::string(status) + " " + name(call));
            server.clearRequests();
            server.route("*", "/off", redirect(status, "/target", "moved here"));
            try {
                run(call, url("off"));
                ADD_FAILURE() << "no exception";
            } catch (const HttpProtocolError& e) {
                EXPECT_EQ(e.code, std::atoi(status));
                EXPECT_EQ(std::string(e.what()), std::string("HTTP/1.1 ") + status);
            }
            EXPECT_EQ(server.requestCount(), 1u);
            EXPECT_EQ(http.ResponseCode(), std::atoi(status));
            EXPECT_EQ(str(http.Response().Location), "/target");
            if (call == Call::Stream) {
                EXPECT_EQ(readFile(dir.file("out.bin")), "");
            }
        }
    }
}

// No redirect ever reaches a scheme other than http and https: no request goes out for it.
TEST_F(HttpRedirectTest, RedirectToAnotherSchemeFailsWithoutRequest)
{
    const std::string port = std::to_string(server.port());
    const std::string targets[] = {"ftp://127.0.0.1:" + port + "/x",
                                   "file:///etc/passwd", "FILE:///etc/hostname", "gopher://127.0.0.1:" + port + "/"};
    for (const std::string& t : targets) {
        for (Call call : {Call::Head, Call::Text}) {
            SCOPED_TRACE(t + " " + name(call));
            server.clearRequests();
            server.route("*", "/jump", redirect("302 Found", t));
            try {
                run(call, url("jump"));
                ADD_FAILURE() << "no exception";
            } catch (const HttpProtocolError&) {
                ADD_FAILURE() << "rejected as a status";
            } catch (const HttpError&) {
            }
            EXPECT_EQ(server.requestCount(), 1u);
            EXPECT_EQ(http.ResponseCode(), 302);
            EXPECT_EQ(str(http.URL().uri()), uri("jump"));
        }
    }
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpRedirectTest, MethodAfterRedirect)
{
    struct Case {
        const char* status;
        Call call;
        const char* second;
    };
    const Case cases[] = {
        {"303 See Other", Call::Head, "GET"},  {"303 See Other", Call::Text, "GET"},
        {"302 Found", Call::Head, "HEAD"},     {"301 Moved Permanently", Call::Head, "HEAD"},
        {"307 Temporary Redirect", Call::Head, "HEAD"}, {"302 Found", Call::Text, "GET"},
    };
    server.route("*", "/to", ScriptedServer::ok("body of the target", "text/plain"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + name(c.call));
        server.clearRequests();
        server.route("*", "/from", redirect(c.status, "/to"));
        const std::string result = run(c.call, url("from"));
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].method, c.call == Call::Head ? "HEAD" : "GET");
        EXPECT_EQ(reqs[1].method, c.second);
        EXPECT_EQ(reqs[1].target, "/to");
        EXPECT_EQ(result, c.call == Call::Head ? "" : "body of the target");
        EXPECT_EQ(http.ResponseCode(), 200);
        EXPECT_EQ(str(http.URL().uri()), uri("to"));
    }
}

TEST_F(HttpRedirectTest, LocationResolvedAgainstTheRedirectingUrl)
{
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string location;
        std::string target;
    };
    const Case cases[] = {
        {"d.zip", "/a/b/d.zip"},
        {"../x.zip", "/a/x.zip"},
        {"/abs.zip", "/abs.zip"},
        {"?page=2", "/a/b/c.html?page=2"},
        {"sub\\e.zip", "/a/b/sub/e.zip"},
        {"//127.0.0.1:" + port + "/net.zip", "/net.zip"},
        {"http://127.0.0.1:" + port + "/full.zip", "/full.zip"},
        {"http://127.0.0.1:" + port + "/Tarvo\\zip\\bs.zip", "/Tarvo/zip/bs.zip"},
        {"f g.zip", "/a/b/f%20g.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        server.clearRequests();
        server.route("*", "/a/b/c.html", redirect("302 Found", c.location));
        server.route("*", c.target, ScriptedServer::ok("here"));
        http.Head(url("a/b/c.html"));
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].target, c.target);
        EXPECT_EQ(reqs[1].raw, expectedRequest("HEAD", c.target));
        EXPECT_EQ(str(http.URL().uri()), uri(c.target.substr(1)));
        EXPECT_EQ(http.ResponseCode(), 200);
    }
}

// The download run's retry: a HEAD of the empty Location of a failed 302 asks for
// the folder of the URL that gave it.
TEST_F(HttpRedirectTest, EmptyTargetRequestsTheFolderOfThePreviousUrl)
{
    server.route("HEAD", "/Tarvo/zip/A.zip", ScriptedServer::status("302 Found"));
    server.route("HEAD", "/Tarvo/zip/", ScriptedServer::ok("index"));
    EXPECT_THROW(http.Head(url("Tarvo\\zip\\A.zip")), HttpProtocolError);
    EXPECT_EQ(http.ResponseCode(), 302);
    EXPECT_EQ(str(http.Response().Location), "");
    http.Head(http.Response().Location);
    EXPECT_EQ(lastTarget(), "/Tarvo/zip/");
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(str(http.URL().uri()), uri("Tarvo/zip/"));
}

TEST_F(HttpRedirectTest, CookieSetByARedirectIsSentToItsTarget)
{
    ScriptedServer::Answer r = redirect("302 Found", "/landing");
    r.headers.emplace_back("Set-Cookie", "session=abc123; Path=/");
    server.route("*", "/login", r);
    server.route("*", "/landing", ScriptedServer::ok("welcome"));
    EXPECT_EQ(str(http.Get(url("login"))), "welcome");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].raw, expectedRequest("GET", "/login"));
    EXPECT_EQ(reqs[1].raw, expectedRequest("GET", "/landing", "session=abc123"));
}

} // namespace
} // namespace sorvane::test
