// https: the same requests over TLS to a loopback server with a test CA,
// certificates verified, redirects up to https followed and down to http refused.
#include "HttpFixture.h"
#include "support/TlsFront.h"

namespace sorvane::test {
namespace {

// Puts a TLS front before the fixture's plain server, so requests travel encrypted but are still
// recorded as plain text and can be compared byte for byte. The client is given the test CA before
// each test, and single tests replace it to provoke refusals. Connection numbers in the recorded
// requests show when a connection was reused and when a change of scheme opened another. The
// redirect tests run the same route through Head, the text Get and the stream Get, since all three
// must behave alike.
class HttpsTest : public HttpFixture {
protected:
    const TestCertificates& certs = TestCertificates::get();
    // Members are initialised in the order they are declared, after the base class, so the
    // server's port and certs are both ready when the front is built.
    TlsFront front{server.port(), certs.server()};

    void SetUp() override { http.setCaFile(QString::fromStdString(certs.caFile())); }

    QString secureUrl(const std::string& rest = {}) const { return QString::fromStdString(front.baseUrl() + rest); }
    // The request head as it must arrive through the TLS front.
    std::string expectedSecureRequest(const std::string& method, const std::string& target,
                                      const std::string& cookie = {}) const
    {
        // Only the Host line differs from a plain request, as the client names the port it
        // connected to, which is the front's. If that line were not found, replace() would throw
        // std::out_of_range.
        std::string r = expectedRequest(method, target, cookie);
        const std::string plainHost = "Host: " + host() + "\r\n";
        return r.replace(r.find(plainHost), plainHost.size(),
                         "Host: 127.0.0.1:" + std::to_string(front.port()) + "\r\n");
    }
};

TEST_F(HttpsTest, RequestsOverTls)
{
    ScriptedServer::Answer a = ScriptedServer::ok(patternBody(300000), "application/zip",
                                                  "Sat, 04 Apr 2020 01:00:00 GMT");
    // The HEAD is the first to receive this cookie, so request 0 goes out without it and requests
    // 1 and 2 carry "s=1".
    a.headers.emplace_back("Set-Cookie", "s=1; Path=/; Secure");
    server.route("*", "/Tarvo/zip/A.zip", a);

    http.Head(secureUrl("Tarvo\\zip\\A.zip"));
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(http.Response().ContentLength, 300000);
    EXPECT_EQ(str(http.URL().uri()), front.baseUrl() + "Tarvo/zip/A.zip");
    EXPECT_EQ(http.Get(secureUrl("Tarvo/zip/A.zip")).toLatin1().toStdString(), a.body);
    const std::string path = dir.file("A.zip");
    {
        // The inner scope destroys the stream, and so closes the file, before it is read back.
        FileStream file(path);
        http.Get(secureUrl("Tarvo/zip/A.zip"), file, 300000);
    }
    EXPECT_EQ(readFile(path), a.body);
    EXPECT_EQ(http.BodyLength(), 300000);

    // The same header lines in the same order; the secure cookie goes back over
    // https; one connection throughout.
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].raw, expectedSecureRequest("HEAD", "/Tarvo/zip/A.zip"));
    EXPECT_EQ(reqs[1].raw, expectedSecureRequest("GET", "/Tarvo/zip/A.zip", "s=1"));
    EXPECT_EQ(reqs[2].raw, expectedSecureRequest("GET", "/Tarvo/zip/A.zip", "s=1"));
    EXPECT_EQ(reqs[1].connection, reqs[0].connection);
    EXPECT_EQ(reqs[2].connection, reqs[0].connection);
    EXPECT_TRUE(http.Connected());

    // The secure cookie is not sent over plain http.
    server.route("HEAD", "/plain", ScriptedServer::ok(""));
    // Same host, another port: cookies are not kept apart by port, so the Secure attribute alone
    // holds this one back.
    http.Head(url("plain"));
    EXPECT_EQ(server.requests().back().raw, expectedRequest("HEAD", "/plain"));
}

TEST_F(HttpsTest, CaFileFromTheEnvironment)
{
    EXPECT_EQ(str(http.caFile()), certs.caFile());
    const char* old = std::getenv("SORVANE_CA_FILE");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("SORVANE_CA_FILE", certs.caFile().c_str(), 1);
    // The variable is set only while this client is constructed and is restored before the first
    // request, so the path must have been picked up by the constructor.
    HttpClient fromEnvironment;
    // An unset variable is removed again, not set to an empty string, which later code could tell
    // apart.
    if (old)
        ::setenv("SORVANE_CA_FILE", saved.c_str(), 1);
    else
        ::unsetenv("SORVANE_CA_FILE");
    EXPECT_EQ(str(fromEnvironment.caFile()), certs.caFile());
    server.route("GET", "/x", ScriptedServer::ok("over tls"));
    EXPECT_EQ(str(fromEnvironment.Get(secureUrl("x"))), "over tls");
}

TEST_F(HttpsTest, CertificateThatCannotBeVerifiedIsRefused)
{
    TlsFront untrusted(server.port(), certs.untrusted());
    TlsFront wrongName(server.port(), certs.wrongName());
    struct Case {
        const char* name;
        const TlsFront& front;
        bool testCa; // else the system's store
    };
    // The first two cases trust the test CA but meet a bad certificate; the third meets the good
    // front without trusting its CA.
    const Case cases[] = {
        {"unknown CA", untrusted, true},
        {"other host name", wrongName, true},
        {"test CA not trusted", front, false},
    };
    // The route would answer, so a connection accepted by mistake ends in "accepted" and a
    // recorded request.
    server.route("*", "/x", ScriptedServer::ok("secret"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.setCaFile(c.testCa ? QString::fromStdString(certs.caFile()) : QString());
        for (bool head : {true, false}) {
            try {
                if (head)
                    http.Head(QString::fromStdString(c.front.baseUrl() + "x"));
                else
                    http.Get(QString::fromStdString(c.front.baseUrl() + "x"));
                ADD_FAILURE() << "accepted";
            } catch (const HttpProtocolError& e) {
                ADD_FAILURE() << e.what();
            } catch (const HttpError& e) {
                // rfind with position 0 matches only at the start, so this tests the prefix and
                // leaves the reason after it open.
                EXPECT_EQ(std::string(e.what()).rfind("certificate of 127.0.0.1 could not be verified: ", 0), 0u)
                    << e.what();
            }
        }
        EXPECT_EQ(server.requestCount(), 0u); // nothing was sent
        EXPECT_EQ(http.ResponseCode(), -1);
    }
    EXPECT_EQ(str(http.caFile()), "");
}

TEST_F(HttpsTest, RedirectFromHttpToHttpsIsFollowed)
{
    http.SetHandleRedirects(true);
    // http -> https -> https (relative) -> the archive; and a loop that crosses schemes.
    server.route("*", "/plain.zip", ScriptedServer::status("302 Found", {{"Location", front.baseUrl() + "moved.zip"}}));
    // The relative Location is resolved against the front's URL, which keeps this hop on https and
    // on the same connection.
    server.route("*", "/moved.zip", ScriptedServer::status("301 Moved Permanently", {{"Location", "final.zip"}}));
    server.route("*", "/final.zip", ScriptedServer::ok("the archive"));
    enum class Call { Head, Text, Stream };
    for (Call call : {Call::Head, Call::Text, Call::Stream}) {
        SCOPED_TRACE(static_cast<int>(call));
        server.clearRequests();
        if (call == Call::Head) {
            http.Head(url("plain.zip"));
        } else if (call == Call::Text) {
            EXPECT_EQ(str(http.Get(url("plain.zip"))), "the archive");
        } else {
            FileStream file(dir.file("final.zip"));
            http.Get(url("plain.zip"), file);
            // "the archive" has 11 bytes, so nothing from the two redirect answers got into the
            // file.
            EXPECT_EQ(file.size(), 11);
        }
        EXPECT_EQ(http.ResponseCode(), 200);
        EXPECT_EQ(str(http.URL().uri()), front.baseUrl() + "final.zip");
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 3u);
        EXPECT_EQ(reqs[0].raw, expectedRequest(call == Call::Head ? "HEAD" : "GET", "/plain.zip"));
        EXPECT_EQ(reqs[1].raw, expectedSecureRequest(call == Call::Head ? "HEAD" : "GET", "/moved.zip"));
        // Going from http to https needs a new connection; the next hop stays on the front and
        // reuses it.
        EXPECT_NE(reqs[1].connection, reqs[0].connection);
        EXPECT_EQ(reqs[2].connection, reqs[1].connection);
    }

    // Redirects are counted across schemes: the fifth is returned.
    server.route("*", "/hop", ScriptedServer::status("302 Found", {{"Location", front.baseUrl() + "hop2"}}));
    server.route("*", "/hop2", ScriptedServer::status("302 Found", {{"Location", "/hop2"}}));
    server.clearRequests();
    // "/hop" is request one and "/hop2", which points to itself, is requests two to five. Four
    // redirects are followed and the fifth answer comes back as it is, with status 302 and no
    // text.
    EXPECT_EQ(str(http.Get(url("hop"))), "");
    EXPECT_EQ(http.ResponseCode(), 302);
    EXPECT_EQ(str(http.URL().uri()), front.baseUrl() + "hop2");
    EXPECT_EQ(server.requestCount(), 5u);
}

TEST_F(HttpsTest, RedirectFromHttpsToHttpIsRefused)
{
    http.SetHandleRedirects(true);
    server.route("*", "/down.zip", ScriptedServer::status("302 Found", {{"Location", url("x.zip").toStdString()}}));
    // The plain target exists, so following the redirect would succeed and be noticed as
    // "followed" or as a second request.
    server.route("*", "/x.zip", ScriptedServer::ok("plain"));
    enum class Call { Head, Text, Stream };
    for (Call call : {Call::Head, Call::Text, Call::Stream}) {
        SCOPED_TRACE(static_cast<int>(call));
        server.clearRequests();
        const std::string path = dir.file("x.zip");
        try {
            if (call == Call::Head) {
                http.Head(secureUrl("down.zip"));
            } else if (call == Call::Text) {
                http.Get(secureUrl("down.zip"));
            } else {
                // The exception unwinds this stream before the file is read below.
                FileStream file(path);
                http.Get(secureUrl("down.zip"), file);
            }
            ADD_FAILURE() << "followed";
        } catch (const HttpProtocolError& e) {
            ADD_FAILURE() << e.what();
        } catch (const HttpError& e) {
            EXPECT_EQ(std::string(e.what()), "redirect from https to http refused: " + uri("x.zip"));
        }
        EXPECT_EQ(server.requestCount(), 1u);
        // The refusal comes after the redirect answer was received, so code and URL still describe
        // "/down.zip", not the target.
        EXPECT_EQ(http.ResponseCode(), 302);
        EXPECT_EQ(str(http.URL().uri()), front.baseUrl() + "down.zip");
        if (call == Call::Stream) {
            EXPECT_EQ(readFile(path), "");
        }
    }
}

} // namespace
} // namespace sorvane::test
