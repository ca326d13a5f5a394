// The bytes of the requests: line, headers and their order, URL forms.
#include "HttpFixture.h"

#include "net/HttpTarget.h"

#include <chrono>
#include <optional>

namespace sorvane::test {
namespace {

class HttpRequestTest : public HttpFixture {};

TEST_F(HttpRequestTest, HeadAndGetSendExactlyTheFixedHeadersInOrder)
{
    server.route("*", "/Tarvo/zip/A.zip", ScriptedServer::ok("PK-archive", "application/zip"));
    // The doubled backslash is one backslash in the string. It is part of the query, which must
    // reach the server unchanged.
    server.route("*", "/Tarvo/zip/list.cgi?dir=a\\b", ScriptedServer::ok("listing", "text/plain"));
    // entry is the link as given to the client, target the form expected in the request line.
    // "GET-stream" is not an HTTP method: it only selects the download into a file.
    struct Case {
        const char* method;
        std::string entry;
        std::string target;
    };
    const Case cases[] = {
        {"HEAD", "Tarvo\\zip\\A.zip", "/Tarvo/zip/A.zip"},
        {"GET", "Tarvo\\zip\\A.zip", "/Tarvo/zip/A.zip"},
        {"GET-stream", "Tarvo\\zip\\A.zip", "/Tarvo/zip/A.zip"},
        // Backslashes become slashes only before the "?".
        {"GET", "Tarvo\\zip\\list.cgi?dir=a\\b", "/Tarvo/zip/list.cgi?dir=a\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.entry);
        server.clearRequests();
        const std::string method = c.method;
        HttpAnswer answer;
        if (method == "HEAD") {
            answer = head(url(c.entry));
        } else if (method == "GET") {
            answer = getText(url(c.entry));
            // Only checked for being there, because the two text GETs fetch different bodies. The
            // request bytes are what this test compares.
            EXPECT_FALSE(answer.text.isEmpty());
        } else {
            FileStream file(dir.file("a.zip"));
            answer = getInto(file, url(c.entry));
        }
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        // An ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(server.requestCount(), 1u);
        const auto req = server.requests().front();
        // A stream GET is expected to send the very same bytes as a text GET, so both map to
        // "GET".
        EXPECT_EQ(req.raw, expectedRequest(method == "HEAD" ? "HEAD" : "GET", c.target));
        EXPECT_EQ(str(answer.url.uri()), uri(c.target.substr(1)));
        EXPECT_EQ(answer.status, 200);
    }
}

TEST_F(HttpRequestTest, UrlPartsAfterBackslashEntry)
{
    server.route("HEAD", "/Tarvo/zip/A.zip", ScriptedServer::ok("x"));
    const HttpAnswer answer = head(url("Tarvo\\zip\\A.zip"));
    EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
    // From here on the name url hides the fixture's url() function, so requests have to be made
    // before this line.
    const HttpUrl& url = answer.url;
    EXPECT_EQ(str(url.protocol), "http");
    EXPECT_EQ(str(url.host), "127.0.0.1");
    EXPECT_EQ(url.port, server.port());
    // path holds the folder with its closing slash, document the last name, and params what
    // follows the "?". Joining path and document gives /Tarvo/zip/A.zip again.
    EXPECT_EQ(str(url.path), "/Tarvo/zip/");
    EXPECT_EQ(str(url.document), "A.zip");
    EXPECT_EQ(str(url.params), "");
}

// Characters that cannot stand in a request line go out percent-encoded (UTF-8),
// so no link can add a header line or break the request.
TEST_F(HttpRequestTest, CharactersUnfitForTheRequestLineArePercentEncoded)
{
    struct Case {
        QString path;
        std::string target;
    };
    // Each UTF-8 byte becomes one escape, so a three-byte character gives three, and the single
    // character \xE9 gives %C3%A9. CR and LF become %0D%0A, which keeps the whole link on one
    // request line. An existing %20 is left alone and does not turn into %2520. The part after the
    // "?" is encoded too.
    const Case cases[] = {
        {QStringLiteral("a b.zip"), "/a%20b.zip"},
        {QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.zip"), "/%E6%97%A5%E6%9C%AC.zip"},
        {QString::fromUtf8("caf\xC3\xA9/x.zip"), "/caf%C3%A9/x.zip"},
        {QStringLiteral("x\r\nX-Injected: 1\r\n\r\nGET /y"), "/x%0D%0AX-Injected:%201%0D%0A%0D%0AGET%20/y"},
        {QStringLiteral("tab\there"), "/tab%09here"},
        {QStringLiteral("q\"<>.zip"), "/q%22%3C%3E.zip"},
        {QStringLiteral("already%20encoded%2Fx"), "/already%20encoded%2Fx"},
        {QStringLiteral("p?a b=\xE9&c"), "/p?a%20b=%C3%A9&c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        server.clearRequests();
        server.route("GET", c.target, ScriptedServer::ok("found"));
        const HttpAnswer answer = getText(url() + c.path);
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        EXPECT_EQ(str(answer.text), "found");
        // Had the line breaks gone out raw, the text "GET /y" could have been read as a second
        // request.
        ASSERT_EQ(server.requestCount(), 1u);
        const auto req = server.requests().front();
        // Comparing the raw bytes also shows that no X-Injected header line was added.
        EXPECT_EQ(req.raw, expectedRequest("GET", c.target));
        EXPECT_EQ(str(answer.url.uri()), uri(c.target.substr(1)));
    }
}

TEST_F(HttpRequestTest, OtherSchemesFailWithoutAnyConnection)
{
    const std::string port = std::to_string(server.port());
    // Where a target has a port, it is the test server's own, so a connection attempt would be
    // counted. The Windows path begins with a letter and a colon, and it too has to be refused as
    // an address.
    const std::string targets[] = {
        "ftp://127.0.0.1:" + port + "/x.zip",
        "file:///etc/passwd",
        "file://127.0.0.1:" + port + "/etc/passwd",
        "gopher://127.0.0.1:" + port + "/",
        "C:\\Windows\\win.ini",
    };
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        const HttpAnswer answer = head(QString::fromStdString(t));
        EXPECT_FALSE(answer.ok());
        EXPECT_FALSE(answer.failedWith(Kind::Status)) << "a status was received";
        // The same schemes fail as Kind::Redirect when they come from a Location. Here the
        // caller's own address is at fault, and since nothing was sent the status stays -1.
        EXPECT_TRUE(answer.failedWith(Kind::Address)) << answer.reason().toStdString();
        EXPECT_EQ(answer.status, -1);
    }
    // Checked once after the loop, so it covers all of the targets.
    EXPECT_EQ(server.connectionCount(), 0);
}

// A relative URL needs the request's base: the client does not fall back on
// the URL of an earlier request.
TEST_F(HttpRequestTest, RelativeUrlWithoutBaseFails)
{
    server.route("HEAD", "/Tarvo/zip/A.zip", ScriptedServer::ok("x"));
    // The order matters: the false round has to run before any request was made, and the true
    // round then has an earlier URL that the client could wrongly fall back on.
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "after a request" : "first request");
        if (earlier) {
            ASSERT_TRUE(head(url("Tarvo/zip/A.zip")).ok());
            // With the connection closed, a request sent by mistake has to open a new one and so
            // changes connectionCount(). On a connection kept open it would go unnoticed.
            http.closeConnection();
        }
        // Taken after the earlier request, which itself opened a connection.
        const int connections = server.connectionCount();
        // The last three entries have a scheme but no host. They are not completed from anything
        // either and fail in the same way as the relative ones.
        for (const char* t : {"", "Tarvo/zip/A.zip", "/x", "http:/x", "http://", "http://:80/x"}) {
            SCOPED_TRACE(t);
            const HttpAnswer answer = head(QString::fromLatin1(t));
            EXPECT_TRUE(answer.failedWith(Kind::Address)) << answer.reason().toStdString();
            EXPECT_EQ(answer.status, -1);
        }
        EXPECT_EQ(server.connectionCount(), connections);
    }
}

// The validators go out only when set, after the fixed header lines and before
// the Cookie line; a request without them is the same as ever.
TEST_F(HttpRequestTest, ValidatorsAreSentOnlyWhenSet)
{
    using std::chrono::seconds;
    using std::chrono::sys_seconds;
    // Registering this answer stores nothing yet; the client gets the cookie only when /cookie is
    // fetched in the second round.
    ScriptedServer::Answer cookie = ScriptedServer::ok("set");
    cookie.headers.emplace_back("Set-Cookie", "c=1; Path=/");
    server.route("GET", "/cookie", cookie);
    server.route("*", "/v.zip", ScriptedServer::ok("validated"));
    // A rangeFrom of -1 means no Range line, while 0 is a real offset and is sent as "bytes=0-".
    // In the same way nullopt means no date, while the epoch itself is a date and is sent.
    struct Case {
        const char* name;
        std::optional<sys_seconds> ifModifiedSince;
        std::int64_t rangeFrom;
        const char* ifRange; // empty: none
        std::string lines;
    };
    const sys_seconds nov6{seconds{784111777}};   // 1994-11-06 08:49:37 UTC
    const sys_seconds april4{seconds{1585962000}}; // 2020-04-04 01:00:00 UTC
    // The lines keep one order however they are combined: If-Modified-Since, Range, If-Range. Days
    // below 10 get a leading zero, as in "04 Apr". The offset 5000000000 is above 4294967295 and
    // would be cut short in 32 bits. If-Range is sent as given, with its quotes, and also without
    // a Range.
    const Case cases[] = {
        {"none", std::nullopt, -1, "", ""},
        {"If-Modified-Since", nov6, -1, "", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
        {"If-Modified-Since, day below 10", april4, -1, "", "If-Modified-Since: Sat, 04 Apr 2020 01:00:00 GMT\r\n"},
        {"If-Modified-Since at 1970", sys_seconds{}, -1, "", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n"},
        {"Range", std::nullopt, 1234, "", "Range: bytes=1234-\r\n"},
        {"Range from the start", std::nullopt, 0, "", "Range: bytes=0-\r\n"},
        {"Range beyond 4 GiB", std::nullopt, 5000000000LL, "", "Range: bytes=5000000000-\r\n"},
        {"If-Range", std::nullopt, -1, "\"etag-7\"", "If-Range: \"etag-7\"\r\n"},
        {"Range with If-Range", std::nullopt, 1234, "Sat, 04 Apr 2020 01:00:00 GMT",
         "Range: bytes=1234-\r\nIf-Range: Sat, 04 Apr 2020 01:00:00 GMT\r\n"},
        {"all three", april4, 99, "\"x\"",
         "If-Modified-Since: Sat, 04 Apr 2020 01:00:00 GMT\r\nRange: bytes=99-\r\nIf-Range: \"x\"\r\n"},
    };
    // The round without a cookie has to come first, because the client keeps the cookie for all
    // later requests once it has been set.
    for (bool withCookie : {false, true}) {
        if (withCookie) {
            ASSERT_TRUE(getText(url("cookie")).ok());
        }
        for (const Case& c : cases) {
            for (bool isHead : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (isHead ? " HEAD" : " GET") + (withCookie ? " with cookie" : ""));
                server.clearRequests();
                HttpRequest request = isHead ? HttpRequest::head(url("v.zip")) : HttpRequest::get(url("v.zip"));
                // All three fields are assigned in every case, with their "none" values too, so
                // the first row also proves that those values add no line.
                request.ifModifiedSince = c.ifModifiedSince;
                request.rangeFrom = c.rangeFrom;
                request.ifRange = QString::fromLatin1(c.ifRange);
                // The server answers 200 to everything, even to a Range: only the request is under
                // test here, not how a partial answer is handled.
                const HttpAnswer answer = http.fetch(request);
                EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
                ASSERT_EQ(server.requestCount(), 1u);
                // expectedRequest() takes the cookie before the extra lines, but on the wire the
                // extra lines come first and the Cookie line after them.
                EXPECT_EQ(server.requests().front().raw,
                          expectedRequest(isHead ? "HEAD" : "GET", "/v.zip", withCookie ? "c=1" : "", c.lines));
            }
        }
    }
}

// Nothing of one request carries over to the next: not whether redirects are
// followed, not the base of a relative URL.
TEST_F(HttpRequestTest, RequestsDoNotInfluenceEachOther)
{
    server.route("*", "/from", ScriptedServer::status("302 Found", {{"Location", "/to"}}));
    server.route("*", "/to", ScriptedServer::ok("target"));
    server.route("*", "/a/b/d.zip", ScriptedServer::ok("in a/b"));
    server.route("*", "/c/d.zip", ScriptedServer::ok("in c"));

    // A request that follows, then one that does not ask to: the second refuses.
    server.clearRequests();
    const HttpAnswer followed = getText(url("from"), Redirects::Follow);
    EXPECT_TRUE(followed.ok()) << followed.reason().toStdString();
    EXPECT_EQ(str(followed.text), "target");
    // One request for /from and one for /to. The count is not cleared before the next call, so the
    // refused request brings it to 3.
    EXPECT_EQ(server.requestCount(), 2u);
    const HttpAnswer refused = getText(url("from"));
    EXPECT_TRUE(refused.failedWith(Kind::Status)) << refused.reason().toStdString();
    EXPECT_EQ(refused.status, 302);
    EXPECT_EQ(str(refused.location), "/to");
    EXPECT_EQ(server.requestCount(), 3u);
    // And the other way round.
    const HttpAnswer again = head(url("from"), Redirects::Follow);
    EXPECT_TRUE(again.ok()) << again.reason().toStdString();
    EXPECT_EQ(str(again.url.uri()), uri("to"));

    // Relative URLs against the base each request gives.
    struct Case {
        std::string base; // empty: none
        const char* target;
        const char* text; // nullptr: fails without a request
    };
    // The row order is part of the test. The row without a base follows two that had one: a base
    // kept from "c/" would make it return "in c" instead of failing. In the fourth row the two
    // steps up lead from /a/b/ to the root and then down to /c/d.zip.
    const Case cases[] = {
        {"a/b/c.html", "d.zip", "in a/b"},
        {"c/", "d.zip", "in c"},
        {"", "d.zip", nullptr},
        {"a/b/", "../../c/d.zip", "in c"},
        {"", "d.zip", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.target);
        server.clearRequests();
        HttpRequest request = HttpRequest::get(QString::fromLatin1(c.target));
        // url() gives an absolute address, so resolve() needs no current URL and gets nullptr.
        // Without a base in the row the field keeps its default, which counts as none.
        if (!c.base.empty())
            request.base = HttpTarget::resolve(url(c.base), nullptr);
        const HttpAnswer answer = http.fetch(request);
        if (c.text) {
            EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
            EXPECT_EQ(str(answer.text), c.text);
            EXPECT_EQ(server.requestCount(), 1u);
        } else {
            EXPECT_TRUE(answer.failedWith(Kind::Address)) << answer.reason().toStdString();
            EXPECT_EQ(server.requestCount(), 0u);
        }
    }
}

// Resolution of targets against the current URL, and the normalised URI.
TEST(HttpTargetResolve, Table)
{
    // Filled in by hand, so the starting point does not depend on the function under test. The
    // port is not a default one and the query is not empty, so the table shows when each is kept
    // or dropped.
    HttpUrl current;
    current.protocol = "http";
    current.host = "example.org";
    current.port = 8080;
    current.path = "/a/b/";
    current.document = "c.html";
    current.params = "old=1";
    struct Case {
        const char* target;
        const char* uri;
        const char* path;
        const char* document;
        const char* params;
    };
    // Scheme names come out in lower case; a default port, user name, password and fragment are
    // dropped. Dots are worked out for relative targets only: "/a/../b" in an absolute one stays
    // as it is. "../../../x" has more steps up than /a/b/ has folders and stops at the root.
    // "?q=2" keeps c.html and replaces old=1, while "" and "#top" drop both document and query.
    // Blanks and line ends around a target are cut off.
    const Case cases[] = {
        {"http://site.example/Tarvo\\zip\\A.zip", "http://site.example/Tarvo/zip/A.zip", "/Tarvo/zip/", "A.zip", ""},
        {"http://site.example:80/x", "http://site.example/x", "/", "x", ""},
        {"HTTP://site.example:81", "http://site.example:81/", "/", "", ""},
        {"http://user:pw@site.example/x#frag", "http://site.example/x", "/", "x", ""},
        {"http://site.example/x?y=1#frag", "http://site.example/x?y=1", "/", "x", "y=1"},
        {"http://site.example/a/../b", "http://site.example/a/../b", "/a/../", "b", ""},
        {"http://[::1]:8000/v6", "http://[::1]:8000/v6", "/", "v6", ""},
        {"d.html", "http://example.org:8080/a/b/d.html", "/a/b/", "d.html", ""},
        {"../x/y.zip", "http://example.org:8080/a/x/y.zip", "/a/x/", "y.zip", ""},
        {"../../../x", "http://example.org:8080/x", "/", "x", ""},
        {"./", "http://example.org:8080/a/b/", "/a/b/", "", ""},
        {"/abs/p", "http://example.org:8080/abs/p", "/abs/", "p", ""},
        {"?q=2", "http://example.org:8080/a/b/c.html?q=2", "/a/b/", "c.html", "q=2"},
        {"", "http://example.org:8080/a/b/", "/a/b/", "", ""},
        {"#top", "http://example.org:8080/a/b/", "/a/b/", "", ""},
        {"  d.html \r\n", "http://example.org:8080/a/b/d.html", "/a/b/", "d.html", ""},
        {"Tarvo\\zip\\B.zip", "http://example.org:8080/a/b/Tarvo/zip/B.zip", "/a/b/Tarvo/zip/", "B.zip", ""},
        {"//other.example/z", "http://other.example/z", "/", "z", ""},
        {"https://site.example/Tarvo\\zip\\A.zip", "https://site.example/Tarvo/zip/A.zip", "/Tarvo/zip/", "A.zip", ""},
        {"HTTPS://site.example:443/x", "https://site.example/x", "/", "x", ""},
        {"https://site.example:80/x", "https://site.example:80/x", "/", "x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpUrl url = HttpTarget::resolve(QString::fromLatin1(c.target), &current);
        EXPECT_EQ(str(url.uri()), c.uri);
        const std::string uri = c.uri;
        EXPECT_EQ(str(url.protocol), uri.substr(0, uri.find(':')));
        EXPECT_EQ(str(url.path), c.path);
        EXPECT_EQ(str(url.document), c.document);
        EXPECT_EQ(str(url.params), c.params);
    }
    // A relative target keeps the scheme of the current URL.
    HttpUrl secure = current;
    // Protocol and port are changed together, because uri() would print the 8080 copied from
    // current. With 443 the expected text has no port.
    secure.protocol = "https";
    secure.port = 443;
    EXPECT_EQ(str(HttpTarget::resolve("../d.zip", &secure).uri()), "https://example.org/a/d.zip");
    // A target starting with "//" replaces the host and takes only the scheme from the current
    // URL. The port becomes the default of that scheme.
    EXPECT_EQ(str(HttpTarget::resolve("//other.example/z", &secure).uri()), "https://other.example/z");

    // These throw although a current URL is given, so a malformed target is not taken for a
    // relative one. The ports are refused for being 0, above 65535 or not a number; the last ones
    // have a space in the host, no "//" after the scheme, or an unclosed bracket.
    for (const char* bad : {"ftp://site.example/", "file:///c:/x", "mailto:a@b",
                            "javascript:alert(1)", "http://site.example:0/", "http://site.example:70000/",
                            "http://site.example:8x/", "http://si te/", "http:relative", "http://[::1/"}) {
        SCOPED_TRACE(bad);
        // resolve() itself throws. In the fetch tests above, an unusable address reaches the
        // caller as a failed answer of Kind::Address instead.
        EXPECT_THROW(HttpTarget::resolve(QString::fromLatin1(bad), &current), HttpError);
    }
}

TEST(HttpUrlUri, PortShownOnlyWhenNotTheDefault)
{
    // The fields are set directly, without resolve(), so this covers only how uri() joins them.
    HttpUrl url;
    url.protocol = "http";
    url.host = "h.example";
    url.path = "/p/";
    url.document = "d";
    url.port = 80;
    EXPECT_EQ(str(url.uri()), "http://h.example/p/d");
    // The field always holds a number; whether it is shown is decided in uri(). 8750 differs from
    // the 80 of http and therefore appears.
    url.port = 8750;
    url.params = "a=1";
    EXPECT_EQ(str(url.uri()), "http://h.example:8750/p/d?a=1");
    url.protocol = "https";
    // The default goes with the protocol: 443 is left out for https, while the table above shows
    // that https with port 80 keeps its ":80".
    url.port = 443;
    // Without this the earlier "a=1" would still be appended. Empty params leave out the "?" as
    // well.
    url.params.clear();
    EXPECT_EQ(str(url.uri()), "https://h.example/p/d");
}

} // namespace
} // namespace sorvane::test
