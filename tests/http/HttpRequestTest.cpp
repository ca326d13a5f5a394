// The bytes of the requests: line, headers and their order, URL forms.
#include "HttpFixture.h"

#include "net/HttpTarget.h"

namespace sorvane::test {
namespace {

// Each test sends requests through the fixture's client to a scripted server on loopback and
// compares the raw text that arrived with the text expected. The later tests leave the network
// out: they resolve targets against a hand-built current URL and print URLs from their fields.
// Loops over case tables share one client and one server, so recorded requests are cleared before
// each case where a test counts them. Targets that must fail are checked both by the exception and
// by a connection count that stays at zero.
class HttpRequestTest : public HttpFixture {};

TEST_F(HttpRequestTest, HeadAndGetSendExactlyTheFixedHeadersInOrder)
{
    server.route("*", "/Tarvo/zip/A.zip", ScriptedServer::ok("PK-archive", "application/zip"));
    // The key holds a real backslash after the "?", because that is how the query must reach the
    // server.
    server.route("*", "/Tarvo/zip/list.cgi?dir=a\\b", ScriptedServer::ok("listing", "text/plain"));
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
        if (method == "HEAD") {
            http.Head(url(c.entry));
        } else if (method == "GET") {
            EXPECT_FALSE(http.Get(url(c.entry)).isEmpty());
        } else {
            // "GET-stream" is only a label that picks the overload writing to a file; on the wire
            // it is an ordinary GET.
            FileStream file(dir.file("a.zip"));
            http.Get(url(c.entry), file);
        }
        // This has to be an ASSERT: front() on an empty list is undefined, so the case must stop
        // here if nothing arrived.
        ASSERT_EQ(server.requestCount(), 1u);
        const auto req = server.requests().front();
        EXPECT_EQ(req.raw, expectedRequest(method == "HEAD" ? "HEAD" : "GET", c.target));
        // uri() supplies the slash after the port itself, so the target's leading slash is cut off
        // first.
        EXPECT_EQ(str(http.URL().uri()), uri(c.target.substr(1)));
        EXPECT_EQ(http.ResponseCode(), 200);
    }
}

TEST_F(HttpRequestTest, UrlPartsAfterBackslashEntry)
{
    server.route("HEAD", "/Tarvo/zip/A.zip", ScriptedServer::ok("x"));
    http.Head(url("Tarvo\\zip\\A.zip"));
    const HttpUrl& u = http.URL();
    EXPECT_EQ(str(u.protocol), "http");
    EXPECT_EQ(str(u.host), "127.0.0.1");
    EXPECT_EQ(u.port, server.port());
    // The path keeps its closing slash and the document is what follows it, so "/Tarvo/zip/" and
    // "A.zip" joined give the request target.
    EXPECT_EQ(str(u.path), "/Tarvo/zip/");
    EXPECT_EQ(str(u.document), "A.zip");
    EXPECT_EQ(str(u.params), "");
}

// Characters that cannot stand in a request line go out percent-encoded (UTF-8),
// so no link can add a header line or break the request.
TEST_F(HttpRequestTest, CharactersUnfitForTheRequestLineArePercentEncoded)
{
    struct Case {
        QString path;
        std::string target;
    };
    // A "%" already present is left alone, so "%20" does not become "%2520". The "?" stays a
    // separator, and the query is encoded like the path: U+00E9 becomes the UTF-8 bytes C3 A9 and
    // goes out as "%C3%A9".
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
        EXPECT_EQ(str(http.Get(url() + c.path)), "found");
        // The case with line breaks carries the text of a second GET; a count of one shows that it
        // stayed inside the first request's target.
        ASSERT_EQ(server.requestCount(), 1u);
        const auto req = server.requests().front();
        EXPECT_EQ(req.raw, expectedRequest("GET", c.target));
        EXPECT_EQ(str(http.URL().uri()), uri(c.target.substr(1)));
    }
}

TEST_F(HttpRequestTest, OtherSchemesFailWithoutAnyConnection)
{
    // The server's real port goes into these targets, so a client that ignored the scheme would
    // connect and show up in connectionCount().
    const std::string port = std::to_string(server.port());
    const std::string targets[] = {
        "ftp://127.0.0.1:" + port + "/x.zip",
        "file:///etc/passwd",
        "file://127.0.0.1:" + port + "/etc/passwd",
        "gopher://127.0.0.1:" + port + "/",
        "C:\\Windows\\win.ini",
    };
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        // HttpProtocolError means that a server answered with a status, so it is caught first and
        // counts as a failure. What reaches the HttpError handler failed before any answer, with
        // code -1.
        try {
            http.Head(QString::fromStdString(t));
            ADD_FAILURE() << "no exception";
        } catch (const HttpProtocolError&) {
            ADD_FAILURE() << "a status was received";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.code, -1);
        }
    }
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(http.ResponseCode(), -1);
}

TEST_F(HttpRequestTest, RelativeUrlWithoutEarlierRequestFails)
{
    // The client is new for this test and has no current URL to resolve against. The last three
    // name http but give no host: one slash only, nothing after the slashes, and a port alone.
    for (const char* t : {"", "Tarvo/zip/A.zip", "/x", "http:/x", "http://", "http://:80/x"}) {
        SCOPED_TRACE(t);
        EXPECT_THROW(http.Head(QString::fromLatin1(t)), HttpError);
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

// Resolution of targets against the current URL, and the normalised URI.
TEST(HttpTargetResolve, Table)
{
    // Every field differs from a default, so a result shows which parts were taken over. "old=1"
    // must not turn up in any of them.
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
    // With the base path "/a/b/", "../x/y.zip" drops "b" and gives "/a/x/y.zip"; surplus ".."
    // steps stop at the root, so "../../../x" gives "/x". Dots in a full URL stay as written.
    // "?q=2" keeps the document "c.html", while an empty target or a bare fragment drops it. User
    // info and fragments disappear, and port 80 is hidden for http but shown for https.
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
        const HttpUrl u = HttpTarget::resolve(QString::fromLatin1(c.target), &current);
        EXPECT_EQ(str(u.uri()), c.uri);
        const std::string uri = c.uri;
        // The expected scheme is the text before the first colon, in lower case even where the
        // target was written "HTTP".
        EXPECT_EQ(str(u.protocol), uri.substr(0, uri.find(':')));
        EXPECT_EQ(str(u.path), c.path);
        EXPECT_EQ(str(u.document), c.document);
        EXPECT_EQ(str(u.params), c.params);
    }
    // A relative target keeps the scheme of the current URL.
    HttpUrl secure = current;
    // Scheme and port change together; with 8080 left in place the port would appear in the first
    // result below.
    secure.protocol = "https";
    secure.port = 443;
    EXPECT_EQ(str(HttpTarget::resolve("../d.zip", &secure).uri()), "https://example.org/a/d.zip");
    EXPECT_EQ(str(HttpTarget::resolve("//other.example/z", &secure).uri()), "https://other.example/z");

    // A current URL is given here too, so these fail by their own form: a foreign scheme, a port
    // of 0, above 65535 or with a letter, a space in the host, no host, or an unclosed bracket.
    for (const char* bad : {"ftp://site.example/", "file:///c:/x", "mailto:a@b",
                            "javascript:alert(1)", "http://site.example:0/", "http://site.example:70000/",
                            "http://site.example:8x/", "http://si te/", "http:relative", "http://[::1/"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(HttpTarget::resolve(QString::fromLatin1(bad), &current), HttpError);
    }
}

TEST(HttpUrlUri, PortShownOnlyWhenNotTheDefault)
{
    HttpUrl u;
    u.protocol = "http";
    u.host = "h.example";
    u.path = "/p/";
    u.document = "d";
    u.port = 80;
    EXPECT_EQ(str(u.uri()), "http://h.example/p/d");
    u.port = 8750;
    u.params = "a=1";
    EXPECT_EQ(str(u.uri()), "http://h.example:8750/p/d?a=1");
    u.protocol = "https";
    // 443 is left out only because the protocol was switched to https just before; the default
    // depends on both fields.
    u.port = 443;
    u.params.clear();
    EXPECT_EQ(str(u.uri()), "https://h.example/p/d");
}

} // namespace
} // namespace sorvane::test
