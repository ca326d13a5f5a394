// HTTP/2 over TLS: a real nginx on loopback that offers h2 in its handshake, in
// front of the scripted server. The client speaks HTTP/2 to it only when asked
// to and only over https, with the same request fields it sends over HTTP/1.1.
#include "HttpFixture.h"
#include "net/HttpDate.h"
#include "support/Http2Front.h"
#include "support/TestCertificates.h"

#include <optional>

namespace sorvane::test {
namespace {

constexpr const char* LastModified = "Sat, 04 Apr 2020 01:00:00 GMT";

class Http2Test : public HttpFixture {
protected:
    void SetUp() override
    {
        if (!Http2Front::available())
            GTEST_SKIP() << "nginx is not installed: no HTTP/2 server to test against";
        front.emplace(server.port(), TestCertificates::get().server());
    }

    std::optional<Http2Front> front;
};

TEST_F(Http2Test, Http2OnlyOverHttpsAndOnlyWhenSwitchedOn)
{
    ScriptedServer::Answer archive = ScriptedServer::ok(patternBody(200000), "application/zip", LastModified);
    archive.honourIfModifiedSince = true;
    server.route("*", "/Tarvo/zip/A.zip", archive);
    const auto stamp = HttpDate::parse(LastModified);
    ASSERT_TRUE(stamp);

    struct Case {
        const char* name;
        bool http2;
        bool secure;
        const char* protocol; // what the server must see
    };
    const Case cases[] = {
        {"https, HTTP/1.1 only", false, true, "HTTP/1.1"},
        {"https, HTTP/2 switched on", true, true, "HTTP/2.0"},
        {"http, HTTP/1.1 only", false, false, "HTTP/1.1"},
        {"http, HTTP/2 switched on: no upgrade", true, false, "HTTP/1.1"},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        client.setCaFile(QString::fromStdString(TestCertificates::get().caFile()));
        client.setHttp2OverTls(c.http2);
        const std::string base = c.secure ? front->secureBaseUrl() : front->plainBaseUrl();
        const QString target = QString::fromStdString(base + "Tarvo\\zip\\A.zip");

        // A HEAD, the body into a file, and a conditional GET of a current copy.
        const HttpAnswer headAnswer = client.fetch(HttpRequest::head(target));
        EXPECT_TRUE(headAnswer.ok()) << headAnswer.reason().toStdString();
        EXPECT_EQ(headAnswer.contentLength, 200000);
        EXPECT_EQ(headAnswer.lastModified, stamp);
        const std::string path = dir.file(std::string(c.name).substr(0, 5) + std::to_string(seen) + ".zip");
        HttpAnswer body;
        {
            FileStream file(path);
            HttpRequest request = HttpRequest::get(target);
            request.expectedLength = 200000;
            body = client.fetch(request, &file);
        }
        EXPECT_TRUE(body.ok()) << body.reason().toStdString();
        EXPECT_EQ(body.bodyBytes, 200000);
        EXPECT_EQ(readFile(path), archive.body);
        HttpRequest conditional = HttpRequest::get(target);
        conditional.ifModifiedSince = *stamp;
        const HttpAnswer current = client.fetch(conditional);
        EXPECT_EQ(current.status, 304) << current.reason().toStdString();

        // Each request as the server saw it: the protocol, one connection, and
        // the client's own fields, nothing of an upgrade added.
        const auto logged = front->requests(seen + 3);
        ASSERT_EQ(logged.size(), seen + 3);
        const std::string authority = base.substr(base.find("127.0.0.1:"));
        const std::string host = "Host: " + authority.substr(0, authority.size() - 1); // without the last "/"
        const std::vector<std::string> fixed = {host, "Content-Type: text/html; charset=ISO-8859-1",
                                                "Accept: text/html, */*",
                                                "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
        std::vector<std::string> withCondition = fixed;
        withCondition.insert(withCondition.begin() + 4, "If-Modified-Since: " + std::string(LastModified));
        const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
            {"HEAD", fixed}, {"GET", fixed}, {"GET", withCondition}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Http2Front::Logged& entry = logged[seen + i];
            EXPECT_EQ(entry.secure, c.secure);
            EXPECT_EQ(entry.protocol, c.protocol);
            EXPECT_EQ(entry.method, expected[i].first);
            EXPECT_EQ(entry.target, "/Tarvo/zip/A.zip");
            EXPECT_EQ(entry.headers, expected[i].second);
            EXPECT_EQ(entry.connection, logged[seen].connection);
        }
        seen += 3;
    }
}

// The switch takes effect on the next request of a client already in use, and
// can be turned off again.
TEST_F(Http2Test, SwitchingBetweenRequests)
{
    server.route("GET", "/x", ScriptedServer::ok("the page"));
    http.setCaFile(QString::fromStdString(TestCertificates::get().caFile()));
    const QString target = QString::fromStdString(front->secureBaseUrl() + "x");
    for (const bool on : {false, true, false}) {
        http.setHttp2OverTls(on);
        http.closeConnection(); // the protocol is chosen when a connection is made
        const HttpAnswer answer = getText(target);
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        EXPECT_EQ(str(answer.text), "the page");
    }
    const auto logged = front->requests(3);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].protocol, "HTTP/1.1");
    EXPECT_EQ(logged[1].protocol, "HTTP/2.0");
    EXPECT_EQ(logged[2].protocol, "HTTP/1.1");
}

} // namespace
} // namespace sorvane::test
