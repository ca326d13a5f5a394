// The redirect rule: counter per request, limit, Follow and Refuse, 303, targets.
#include "HttpFixture.h"

namespace sorvane::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// ScriptedServer::status() gets only the status line and headers here, so the body is set
// afterwards. It is empty unless the caller gives one; tests that give text can then tell a leaked
// redirect body from the target's.
ScriptedServer::Answer redirect(const std::string& status, const std::string& location, std::string body = {})
{
    ScriptedServer::Answer answer = ScriptedServer::status(status, {{"Location", location}, {"Content-Type", "text/html"}});
    answer.body = std::move(body);
    return answer;
}

// The ways a request is made in these tests. Text keeps the body in memory and Stream writes it to
// a file, and the redirect rule has to hold for both as well as for a HEAD.
enum class Call { Head, Text, Stream };
// Labels for SCOPED_TRACE. Whatever is neither Head nor Text is called "stream GET", so a new
// enumerator needs its own branch here.
const char* name(Call c) { return c == Call::Head ? "HEAD" : c == Call::Text ? "text GET" : "stream GET"; }

class HttpRedirectTest : public HttpFixture {
protected:
    // Runs one request; body is the text of a text GET, the file of a stream GET.
    HttpAnswer run(Call call, const QString& target, std::string& body, Redirects redirects = Redirects::Follow)
    {
        // Clearing first means a HEAD, which puts nothing in body, hands back "" even when the
        // caller reuses the string.
        body.clear();
        switch (call) {
        case Call::Head:
            return head(target, redirects);
        case Call::Text: {
            HttpAnswer answer = getText(target, redirects);
            body = str(answer.text);
            return answer;
        }
        case Call::Stream: {
            FileStream file(dir.file("out.bin"));
            HttpAnswer answer = getInto(file, target, redirects);
            // The stream has to be closed before the file is read back, or buffered bytes could be
            // missing from body. The file is read whether or not the request succeeded, so tests
            // can check that a failed download wrote nothing.
            file.close();
            body = readFile(dir.file("out.bin"));
            return answer;
        }
        }
        // Each enumerator returns inside the switch, so this is reached only by a value outside
        // the enum.
        return {};
    }
    // For tests that don't look at the body. The type of the third argument picks the overload: a
    // std::string selects the one above, a Redirects value or nothing selects this one.
    HttpAnswer run(Call call, const QString& target, Redirects redirects = Redirects::Follow)
    {
        std::string body;
        return run(call, target, body, redirects);
    }
};

TEST_F(HttpRedirectTest, FourRedirectsFollowedTheFifthReturned)
{
    // The five statuses, the loops and the expected request count below are written for a limit of
    // 5. Changing the constant stops the build here instead of giving puzzling failures further
    // down.
    static_assert(HttpClient::RedirectLimit == 5);
    // The last entry matters most: it is the answer handed back to the caller, so the 302 expected
    // at the end of the loop comes from statuses[4].
    const char* statuses[] = {"301 Moved Permanently", "302 Found", "307 Temporary Redirect", "308 Permanent Redirect",
                              "302 Found"};
    // Builds the chain /r1 to /r2 and so on up to /r5 to /r6. Each answer has its own body text,
    // so if one leaked into the result the failure message would show which.
    for (int i = 1; i <= 5; ++i)
        server.route("*", "/r" + std::to_string(i),
                     redirect(statuses[i - 1], "/r" + std::to_string(i + 1), "redirect body " + std::to_string(i)));
    // The sixth address really answers, so a client that followed one redirect too many would
    // succeed and fail the RedirectLimit check, not stumble over an absent page.
    server.route("*", "/r6", ScriptedServer::ok("final body"));

    for (Call call : {Call::Head, Call::Text, Call::Stream}) {
        SCOPED_TRACE(name(call));
        server.clearRequests();
        std::string result;
        const HttpAnswer answer = run(call, url("r1"), result);
        // Answered, but not the resource.
        EXPECT_TRUE(answer.failedWith(Kind::RedirectLimit)) << answer.reason().toStdString();
        EXPECT_EQ(result, ""); // no body of any redirect answer
        EXPECT_EQ(answer.bodyBytes, -1);
        const auto reqs = server.requests();
        // An ASSERT, because the loop below indexes reqs[0] to reqs[4].
        ASSERT_EQ(reqs.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(reqs[i].target, "/r" + std::to_string(i + 1));
            EXPECT_EQ(reqs[i].method, call == Call::Head ? "HEAD" : "GET");
            EXPECT_EQ(reqs[i].connection, reqs[0].connection); // bodies drained, connection kept
        }
        // The answer describes the fifth redirect, not the first: its status, its own URL /r5, and
        // the Location /r6 that was not requested.
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 302 Found");
        EXPECT_EQ(str(answer.location), "/r6");
        EXPECT_EQ(str(answer.url.uri()), uri("r5"));
    }
}

TEST_F(HttpRedirectTest, ShorterChainsEndAtTheTarget)
{
    // With hops 0 there is no redirect and /c0 is itself the target. With hops 4 the client makes
    // five requests, the longest chain that still succeeds under the limit of 5.
    for (int hops = 0; hops <= 4; ++hops) {
        SCOPED_TRACE(hops);
        // A path changes its role between rounds: /c2 is the target when hops is 2 and a redirect
        // when hops is 3. Each round therefore starts without routes.
        server.clearRoutes();
        server.clearRequests();
        for (int i = 0; i < hops; ++i)
            server.route("*", "/c" + std::to_string(i), redirect("302 Found", "/c" + std::to_string(i + 1), "moved"));
        server.route("*", "/c" + std::to_string(hops), ScriptedServer::ok("the archive", "application/zip"));
        for (Call call : {Call::Head, Call::Text, Call::Stream}) {
            SCOPED_TRACE(name(call));
            std::string result;
            const HttpAnswer answer = run(call, url("c0"), result);
            EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
            EXPECT_EQ(result, call == Call::Head ? "" : "the archive");
            EXPECT_EQ(answer.status, 200);
            // Appended, not "c" + std::to_string(hops): GCC 12 at -O3 reports a false
            // -Wrestrict inside libstdc++ for a literal plus a temporary string.
            EXPECT_EQ(str(answer.url.uri()), uri(std::string("c").append(std::to_string(hops))));
        }
        // Requests are cleared per round and not per call, so this is the sum over the three kinds
        // of call: with hops 4, 3 * 5 = 15.
        EXPECT_EQ(server.requestCount(), 3u * (hops + 1));
    }
}

// The counter starts again at every request.
TEST_F(HttpRedirectTest, CounterIsPerCall)
{
    for (int i = 0; i < 3; ++i)
        server.route("*", "/k" + std::to_string(i), redirect("302 Found", "/k" + std::to_string(i + 1)));
    server.route("*", "/k3", ScriptedServer::ok("x"));
    // Each round meets three redirects. A counter that carried over would reach five at the second
    // redirect of the second round and end there with RedirectLimit.
    for (int round = 0; round < 3; ++round) {
        const HttpAnswer answer = head(url("k0"), Redirects::Follow);
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        EXPECT_EQ(answer.status, 200);
    }
    // Three rounds of four requests each, /k0 to /k3.
    EXPECT_EQ(server.requestCount(), 12u);
}

// Answers that the rules reject even when redirects are followed.
TEST_F(HttpRedirectTest, RedirectWithoutUsableLocationFails)
{
    struct Case {
        std::string status;
        Headers headers;
        int code;
        std::string location;
    };
    // An absent and an empty Location are treated alike: the redirect becomes an ordinary status
    // failure. The 304 row has a Location that could be requested, and it is reported in the
    // answer but not followed, because a 304 does not redirect.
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
        // The same path is registered again for each case, so the test counts on the newest answer
        // for a path being the one served.
        server.route("*", "/nl", ScriptedServer::status(c.status, c.headers));
        const HttpAnswer answer = head(url("nl"), Redirects::Follow);
        EXPECT_TRUE(answer.failedWith(Kind::Status)) << answer.reason().toStdString();
        EXPECT_EQ(str(answer.reason()), "HTTP/1.1 " + c.status);
        EXPECT_EQ(answer.status, c.code);
        EXPECT_EQ(str(answer.location), c.location);
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

// A request that does not ask for redirects to be followed (the default) refuses them.
TEST_F(HttpRedirectTest, RedirectNotFollowedFailsWithItsCode)
{
    // This checks the default of a bare HttpRequest. The defaults of HttpRequest::head() and get()
    // are covered by the requests built in the loop without a redirects argument.
    EXPECT_EQ(HttpRequest().redirects, Redirects::Refuse);
    // The target would answer with 200, so a redirect followed by mistake shows up as a success
    // and as a second request.
    server.route("*", "/target", ScriptedServer::ok("never"));
    for (const char* status : {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect"}) {
        for (Call call : {Call::Head, Call::Text, Call::Stream}) {
            SCOPED_TRACE(std::string(status) + " " + name(call));
            server.clearRequests();
            server.route("*", "/off", redirect(status, "/target", "moved here"));
            // The request as made by head() and get() without a redirects argument.
            HttpRequest request = call == Call::Head ? HttpRequest::head(url("off")) : HttpRequest::get(url("off"));
            HttpAnswer answer;
            if (call == Call::Stream) {
                // The stream's scope ends with this block, before the file is read back at the end
                // of the loop.
                FileStream file(dir.file("out.bin"));
                answer = http.fetch(request, &file);
            } else {
                answer = http.fetch(request);
            }
            EXPECT_TRUE(answer.failedWith(Kind::Status)) << answer.reason().toStdString();
            EXPECT_EQ(str(answer.reason()), std::string("HTTP/1.1 ") + status);
            EXPECT_EQ(server.requestCount(), 1u);
            // atoi stops at the first character that is not a digit, so "302 Found" gives 302.
            EXPECT_EQ(answer.status, std::atoi(status));
            EXPECT_EQ(str(answer.location), "/target");
            // The redirect did send the body "moved here"; -1 says that none of it was delivered
            // as the resource. The stream case also checks that the file stayed empty.
            EXPECT_EQ(answer.bodyBytes, -1);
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
    // The ftp and gopher targets point at the test server itself, so an attempt to connect to them
    // would raise its connection count. The upper-case FILE shows that the case of the scheme
    // makes no difference.
    const std::string targets[] = {"ftp://127.0.0.1:" + port + "/x",
                                   "file:///etc/passwd", "FILE:///etc/hostname", "gopher://127.0.0.1:" + port + "/"};
    for (const std::string& t : targets) {
        for (Call call : {Call::Head, Call::Text}) {
            SCOPED_TRACE(t + " " + name(call));
            server.clearRequests();
            server.route("*", "/jump", redirect("302 Found", t));
            const HttpAnswer answer = run(call, url("jump"));
            EXPECT_FALSE(answer.ok());
            EXPECT_FALSE(answer.failedWith(Kind::Status)) << "rejected as a status";
            // A usable redirect answer with an unacceptable target has its own kind, Redirect,
            // unlike a redirect without a Location, which fails as Status. The answer still
            // carries the 302 and the URL that sent it.
            EXPECT_TRUE(answer.failedWith(Kind::Redirect)) << answer.reason().toStdString();
            EXPECT_EQ(server.requestCount(), 1u);
            EXPECT_EQ(answer.status, 302);
            EXPECT_EQ(str(answer.url.uri()), uri("jump"));
        }
    }
    // Four targets with two calls each make eight requests, all on one connection. A second
    // connection would mean that it was not kept or that a target was contacted.
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpRedirectTest, MethodAfterRedirect)
{
    struct Case {
        const char* status;
        Call call;
        const char* second;
    };
    // Only a 303 changes the method, turning a HEAD into a GET. After 301, 302 and 307 a HEAD
    // stays a HEAD, and a GET stays a GET in both of its rows.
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
        std::string result;
        const HttpAnswer answer = run(c.call, url("from"), result);
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].method, c.call == Call::Head ? "HEAD" : "GET");
        EXPECT_EQ(reqs[1].method, c.second);
        EXPECT_EQ(reqs[1].target, "/to");
        // For a HEAD the empty string comes from run(), which fills body for the GETs only, even
        // where the second request went out as a GET.
        EXPECT_EQ(result, c.call == Call::Head ? "" : "body of the target");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(str(answer.url.uri()), uri("to"));
    }
}

TEST_F(HttpRedirectTest, LocationResolvedAgainstTheRedirectingUrl)
{
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string location;
        std::string target;
    };
    // The redirecting URL is /a/b/c.html, so relative names start in /a/b/ and "../x.zip" lands in
    // /a/. A bare "?page=2" keeps the document c.html. Backslashes become slashes in relative and
    // absolute locations alike, and a space goes out as %20.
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
        // The target is registered with its query. For "?page=2" this keeps /a/b/c.html?page=2
        // apart from the redirecting /a/b/c.html, which would otherwise lead back to itself.
        server.route("*", c.target, ScriptedServer::ok("here"));
        const HttpAnswer answer = head(url("a/b/c.html"), Redirects::Follow);
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].target, c.target);
        EXPECT_EQ(reqs[1].raw, expectedRequest("HEAD", c.target));
        // uri() takes the path without its leading slash, hence substr(1).
        EXPECT_EQ(str(answer.url.uri()), uri(c.target.substr(1)));
        EXPECT_EQ(answer.status, 200);
    }
}

// The download run's retry: a HEAD of the empty Location of a failed 302, on the
// URL that gave it, asks for that URL's folder.
TEST_F(HttpRedirectTest, EmptyTargetRequestsTheFolderOfThePreviousUrl)
{
    // No headers are given, so this 302 has no Location and the first request fails even though it
    // follows redirects.
    server.route("HEAD", "/Tarvo/zip/A.zip", ScriptedServer::status("302 Found"));
    server.route("HEAD", "/Tarvo/zip/", ScriptedServer::ok("index"));
    const HttpAnswer first = head(url("Tarvo\\zip\\A.zip"), Redirects::Follow);
    EXPECT_TRUE(first.failedWith(Kind::Status)) << first.reason().toStdString();
    EXPECT_EQ(first.status, 302);
    EXPECT_EQ(str(first.location), "");
    HttpRequest retry = HttpRequest::head(first.location, Redirects::Follow);
    // An empty target is relative and needs a base. Against /Tarvo/zip/A.zip it drops the document
    // name and leaves the folder /Tarvo/zip/; without the base the retry would fail before any
    // request.
    retry.base = first.url;
    const HttpAnswer second = http.fetch(retry);
    EXPECT_TRUE(second.ok()) << second.reason().toStdString();
    EXPECT_EQ(lastTarget(), "/Tarvo/zip/");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(str(second.url.uri()), uri("Tarvo/zip/"));
}

TEST_F(HttpRedirectTest, CookieSetByARedirectIsSentToItsTarget)
{
    ScriptedServer::Answer served = redirect("302 Found", "/landing");
    // Path=/ makes the cookie valid for /landing as well as for /login.
    served.headers.emplace_back("Set-Cookie", "session=abc123; Path=/");
    server.route("*", "/login", served);
    server.route("*", "/landing", ScriptedServer::ok("welcome"));
    const HttpAnswer answer = getText(url("login"), Redirects::Follow);
    EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
    EXPECT_EQ(str(answer.text), "welcome");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].raw, expectedRequest("GET", "/login"));
    // The cookie has to be stored from the 302 before the next request is built. Only the name and
    // value go back; the Path attribute stays with the client.
    EXPECT_EQ(reqs[1].raw, expectedRequest("GET", "/landing", "session=abc123"));
}

} // namespace
} // namespace sorvane::test
