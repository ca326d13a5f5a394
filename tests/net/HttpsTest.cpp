// https: the same requests over TLS to a loopback server with a test CA,
// certificates verified, redirects up to https followed and down to http refused.
#include "HttpFixture.h"
#include "support/EnvScope.h"
#include "support/TlsFront.h"

#include <cstdlib>
#include <optional>

namespace sorvane::test {
namespace {

// Puts a TLS front before the fixture's plain server. Requests sent to the front are recorded by
// that server, so the same checks on raw requests, counts and connections serve both schemes.
class HttpsTest : public HttpFixture {
protected:
    const TestCertificates& certs = TestCertificates::get();
    // Must stay declared after certs, because members are initialised in the order of declaration
    // and this one reads certs. The server it connects to belongs to the base class and so already
    // exists.
    TlsFront front{server.port(), certs.server()};

    // Makes the fixture's client trust the test CA before each test body runs. A test that needs
    // other trust has to call setCaFile() again itself.
    void SetUp() override { http.setCaFile(QString::fromStdString(certs.caFile())); }

    // The base URL already ends in a slash, so rest is given without a leading one.
    QString secureUrl(const std::string& rest = {}) const { return QString::fromStdString(front.baseUrl() + rest); }
    // The request head as it must arrive through the TLS front.
    std::string expectedSecureRequest(const std::string& method, const std::string& target,
                                      const std::string& cookie = {}) const
    {
        // Starts from the request expected over plain http and swaps only the Host line. Any other
        // difference between the two schemes then fails the comparison.
        std::string r = expectedRequest(method, target, cookie);
        const std::string plainHost = "Host: " + host() + "\r\n";
        // The plain Host line must be present in the expected request. If it is not, find()
        // returns npos and replace() throws std::out_of_range, which fails the test.
        return r.replace(r.find(plainHost), plainHost.size(),
                         "Host: 127.0.0.1:" + std::to_string(front.port()) + "\r\n");
    }
};

TEST_F(HttpsTest, RequestsOverTls)
{
    // The route takes any method, so this one answer serves the HEAD and both GETs below.
    ScriptedServer::Answer answer = ScriptedServer::ok(patternBody(300000), "application/zip",
                                                  "Sat, 04 Apr 2020 01:00:00 GMT");
    answer.headers.emplace_back("Set-Cookie", "s=1; Path=/; Secure");
    server.route("*", "/Tarvo/zip/A.zip", answer);

    // The backslashes are deliberate: the URL reported below and the target on the wire must both
    // have forward slashes.
    const HttpAnswer headAnswer = head(secureUrl("Tarvo\\zip\\A.zip"));
    EXPECT_TRUE(headAnswer.ok()) << headAnswer.reason().toStdString();
    EXPECT_EQ(headAnswer.status, 200);
    EXPECT_EQ(headAnswer.contentLength, 300000);
    EXPECT_EQ(str(headAnswer.url.uri()), front.baseUrl() + "Tarvo/zip/A.zip");
    const HttpAnswer text = getText(secureUrl("Tarvo/zip/A.zip"));
    EXPECT_TRUE(text.ok()) << text.reason().toStdString();
    // A zip type has no charset, so its body is decoded as Latin-1, one character for each byte.
    // toLatin1() reverses that exactly, which allows a comparison byte for byte.
    EXPECT_EQ(text.text.toLatin1().toStdString(), answer.body);
    const std::string path = dir.file("A.zip");
    HttpAnswer streamed;
    {
        // The inner block closes the file before readFile() opens it, so data still buffered in
        // the stream cannot be missed.
        FileStream file(path);
        HttpRequest request = HttpRequest::get(secureUrl("Tarvo/zip/A.zip"));
        request.expectedLength = 300000;
        streamed = http.fetch(request, &file);
    }
    EXPECT_TRUE(streamed.ok()) << streamed.reason().toStdString();
    EXPECT_EQ(readFile(path), answer.body);
    EXPECT_EQ(streamed.bodyBytes, 300000);

    // The same header lines in the same order; the secure cookie goes back over
    // https; one connection throughout.
    const auto reqs = server.requests();
    // An ASSERT, because the lines below index three entries and must not run with fewer.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].raw, expectedSecureRequest("HEAD", "/Tarvo/zip/A.zip"));
    // The cookie came with the answer to the HEAD, so the first request lacks it and both later
    // ones carry it.
    EXPECT_EQ(reqs[1].raw, expectedSecureRequest("GET", "/Tarvo/zip/A.zip", "s=1"));
    EXPECT_EQ(reqs[2].raw, expectedSecureRequest("GET", "/Tarvo/zip/A.zip", "s=1"));
    EXPECT_EQ(reqs[1].connection, reqs[0].connection);
    EXPECT_EQ(reqs[2].connection, reqs[0].connection);
    EXPECT_TRUE(http.hasOpenConnection());

    // The secure cookie is not sent over plain http.
    server.route("HEAD", "/plain", ScriptedServer::ok(""));
    EXPECT_TRUE(head(url("plain")).ok());
    EXPECT_EQ(server.requests().back().raw, expectedRequest("HEAD", "/plain"));
}

// A client made while SORVANE_CA_FILE names the test CA trusts the test server
// (also after the variable is gone); one made without it does not.
TEST_F(HttpsTest, CaFileFromTheEnvironment)
{
    server.route("GET", "/x", ScriptedServer::ok("over tls"));
    // std::optional separates declaring the client from constructing it. The client is built
    // inside the block where the variable has its value and used after that block has ended.
    std::optional<HttpClient> fromEnvironment;
    {
        EnvScope ca("SORVANE_CA_FILE", certs.caFile().c_str());
        fromEnvironment.emplace();
    }
    std::optional<HttpClient> withoutIt;
    {
        // The variable is overridden here as well, so a value set in the environment of the test
        // run cannot reach this client.
        EnvScope none("SORVANE_CA_FILE", nullptr);
        withoutIt.emplace();
    }
    const HttpAnswer trusted = fromEnvironment->fetch(HttpRequest::get(secureUrl("x")));
    EXPECT_TRUE(trusted.ok()) << trusted.reason().toStdString();
    EXPECT_EQ(str(trusted.text), "over tls");
    const HttpAnswer refused = withoutIt->fetch(HttpRequest::get(secureUrl("x")));
    EXPECT_TRUE(refused.failedWith(HttpFailure::Kind::Certificate)) << refused.reason().toStdString();
    // The one request is the trusted client's. The refused client stopped at the certificate,
    // before any HTTP request got through to the server.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpsTest, CertificateThatCannotBeVerifiedIsRefused)
{
    // Both extra fronts lead to the same plain server as the fixture's own front, so one request
    // count covers all three.
    TlsFront untrusted(server.port(), certs.untrusted());
    TlsFront wrongName(server.port(), certs.wrongName());
    struct Case {
        const char* name;
        const TlsFront& front;
        bool testCa; // else the system's store
    };
    const Case cases[] = {
        {"unknown CA", untrusted, true},
        {"other host name", wrongName, true},
        {"test CA not trusted", front, false},
    };
    server.route("*", "/x", ScriptedServer::ok("secret"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.setCaFile(c.testCa ? QString::fromStdString(certs.caFile()) : QString());
        for (bool isHead : {true, false}) {
            const QString target = QString::fromStdString(c.front.baseUrl() + "x");
            const HttpAnswer answer = isHead ? head(target) : getText(target);
            // Stops here on success, because the lines below dereference answer.failure, which is
            // set only when the request failed.
            ASSERT_FALSE(answer.ok()) << "accepted";
            EXPECT_FALSE(answer.failedWith(Kind::Status)) << answer.failure->message;
            EXPECT_TRUE(answer.failedWith(Kind::Certificate)) << answer.failure->message;
            // rfind() with position 0 can match only at the start, so this is a test for a prefix.
            // The detail after the colon is left open.
            EXPECT_EQ(answer.failure->message.rfind("certificate of 127.0.0.1 could not be verified: ", 0), 0u)
                << answer.failure->message;
            // No HTTP answer was received, so the status keeps -1.
            EXPECT_EQ(answer.status, -1);
        }
        // The count is not cleared between cases, so zero here also covers the cases before.
        EXPECT_EQ(server.requestCount(), 0u); // nothing was sent
    }
    // The last case's refusal came from the empty CA file: with the test CA again
    // the same server is trusted.
    http.setCaFile(QString::fromStdString(certs.caFile()));
    const HttpAnswer trusted = getText(secureUrl("x"));
    EXPECT_TRUE(trusted.ok()) << trusted.reason().toStdString();
    EXPECT_EQ(str(trusted.text), "secret");
}

TEST_F(HttpsTest, RedirectFromHttpToHttpsIsFollowed)
{
    // http -> https -> https (relative) -> the archive; and a loop that crosses schemes.
    server.route("*", "/plain.zip", ScriptedServer::status("302 Found", {{"Location", front.baseUrl() + "moved.zip"}}));
    // The relative Location must be resolved against the https URL that sent it, not against the
    // http URL the caller asked for. The last request therefore stays on the front.
    server.route("*", "/moved.zip", ScriptedServer::status("301 Moved Permanently", {{"Location", "final.zip"}}));
    server.route("*", "/final.zip", ScriptedServer::ok("the archive"));
    enum class Call { Head, Text, Stream };
    for (Call call : {Call::Head, Call::Text, Call::Stream}) {
        SCOPED_TRACE(static_cast<int>(call));
        // Clears the record so that each kind of call is checked against its own three requests.
        server.clearRequests();
        HttpAnswer answer;
        if (call == Call::Head) {
            answer = head(url("plain.zip"), Redirects::Follow);
        } else if (call == Call::Text) {
            answer = getText(url("plain.zip"), Redirects::Follow);
            EXPECT_EQ(str(answer.text), "the archive");
        } else {
            FileStream file(dir.file("final.zip"));
            answer = getInto(file, url("plain.zip"), Redirects::Follow);
            // "the archive" is 11 bytes long. Anything written to the file from the two redirect
            // answers would make it larger.
            EXPECT_EQ(file.size(), 11);
        }
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        EXPECT_EQ(answer.status, 200);
        // The answer names the URL that finally delivered it, not the one requested.
        EXPECT_EQ(str(answer.url.uri()), front.baseUrl() + "final.zip");
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 3u);
        EXPECT_EQ(reqs[0].raw, expectedRequest(call == Call::Head ? "HEAD" : "GET", "/plain.zip"));
        EXPECT_EQ(reqs[1].raw, expectedSecureRequest(call == Call::Head ? "HEAD" : "GET", "/moved.zip"));
        // The first hop changes scheme and port and needs a new connection. The second stays on
        // the same front and reuses it.
        EXPECT_NE(reqs[1].connection, reqs[0].connection);
        EXPECT_EQ(reqs[2].connection, reqs[1].connection);
    }

    // Redirects are counted across schemes: the fifth is returned.
    server.route("*", "/hop", ScriptedServer::status("302 Found", {{"Location", front.baseUrl() + "hop2"}}));
    // This target redirects to itself. The requests are one for /hop over http and four for /hop2
    // over https, five together. A counter that started again at the change of scheme would allow
    // a sixth.
    server.route("*", "/hop2", ScriptedServer::status("302 Found", {{"Location", "/hop2"}}));
    server.clearRequests();
    const HttpAnswer hops = getText(url("hop"), Redirects::Follow);
    EXPECT_TRUE(hops.failedWith(Kind::RedirectLimit)) << hops.reason().toStdString();
    EXPECT_EQ(str(hops.text), "");
    EXPECT_EQ(hops.status, 302);
    EXPECT_EQ(str(hops.url.uri()), front.baseUrl() + "hop2");
    EXPECT_EQ(server.requestCount(), 5u);
}

TEST_F(HttpsTest, RedirectFromHttpsToHttpIsRefused)
{
    server.route("*", "/down.zip", ScriptedServer::status("302 Found", {{"Location", url("x.zip").toStdString()}}));
    // The target would answer with 200, so a client that followed the redirect would succeed and
    // be caught by the checks below.
    server.route("*", "/x.zip", ScriptedServer::ok("plain"));
    enum class Call { Head, Text, Stream };
    for (Call call : {Call::Head, Call::Text, Call::Stream}) {
        SCOPED_TRACE(static_cast<int>(call));
        server.clearRequests();
        const std::string path = dir.file("x.zip");
        HttpAnswer answer;
        if (call == Call::Head) {
            answer = head(secureUrl("down.zip"), Redirects::Follow);
        } else if (call == Call::Text) {
            answer = getText(secureUrl("down.zip"), Redirects::Follow);
        } else {
            FileStream file(path);
            answer = getInto(file, secureUrl("down.zip"), Redirects::Follow);
        }
        ASSERT_FALSE(answer.ok()) << "followed";
        EXPECT_FALSE(answer.failedWith(Kind::Status)) << answer.failure->message;
        EXPECT_TRUE(answer.failedWith(Kind::Redirect)) << answer.failure->message;
        EXPECT_EQ(answer.failure->message, "redirect from https to http refused: " + uri("x.zip"));
        // Only the https request was made: the refusal comes before anything is sent to the http
        // address.
        EXPECT_EQ(server.requestCount(), 1u);
        // Status and URL describe the redirect itself, so a caller can see which answer was
        // refused.
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(str(answer.url.uri()), front.baseUrl() + "down.zip");
        if (call == Call::Stream) {
            // The stream was opened before the request, so the file exists, but the body of a
            // refused redirect must not be written to it.
            EXPECT_EQ(readFile(path), "");
        }
    }
}

} // namespace
} // namespace sorvane::test
