// Time limits: connecting, silence within an exchange, the wait for a redirect's
// body; and abort ending a stalled exchange at once.
#include "HttpFixture.h"
#include "support/EnvScope.h"

#include <atomic>
#include <optional>

namespace sorvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback port that accepts no connection: its listen queue is full, so a
// connection attempt gets no answer at all.
class SilentPort {
public:
    // The listener is never accepted from, so a single connection of its own fills the queue. On
    // Linux a backlog of 0 still admits one pending connection; filler_ takes that place, and
    // later attempts are dropped without an answer instead of being refused. A socket call that
    // fails here throws, so a test does not run against a port that is not silent.
    SilentPort()
    {
        listen_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        // Zeroed, so the port is 0 and bind lets the kernel pick a free one.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!listen_.valid() || ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::listen(listen_.get(), 0) != 0)
            throw std::runtime_error("listen failed");
        // Must follow bind: it writes the chosen port back into addr, which the filler's connect
        // then uses as its target.
        socklen_t len = sizeof addr;
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        filler_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        // This returns although nobody calls accept, because the kernel completes the handshake
        // for a queued connection.
        if (!filler_.valid() || ::connect(filler_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    // Both sockets have to stay open as long as the port is in use: without the listener an
    // attempt would be refused at once, and that is a different failure from no answer.
    UniqueFd listen_;
    UniqueFd filler_;
    std::uint16_t port_ = 0;
};

class HttpLimitsTest : public HttpFixture {
protected:
    // Starts from fresh limits, so a limit not named here goes back to its default instead of
    // keeping what an earlier call set. The default arguments repeat the client's own defaults for
    // connecting and for the redirect wait.
    void shorten(int idleMs, int connectMs = 30000, int redirectWaitMs = 5000)
    {
        HttpLimits limits;
        limits.idleTimeoutMs = idleMs;
        limits.connectTimeoutMs = connectMs;
        limits.redirectBodyWaitMs = redirectWaitMs;
        http.setLimits(limits);
    }
    static ScriptedServer::Answer silent()
    {
        ScriptedServer::Answer answer;
        answer.hold = true;
        return answer;
    }
    // Sends one byte per block, so the gap between bytes and the total time can be set apart:
    // drip(8, 60) takes about 480 ms, yet is never silent for longer than about 60 ms.
    static ScriptedServer::Answer drip(std::size_t size, int msPerByte)
    {
        ScriptedServer::Answer answer = ScriptedServer::ok(std::string(size, 'd'));
        answer.blockSize = 1;
        answer.delayMsPerBlock = msPerByte;
        return answer;
    }
};

TEST_F(HttpLimitsTest, DefaultsAndEnvironment)
{
    static_assert(HttpLimits::DefaultConnectTimeoutMs == 30000);
    static_assert(HttpLimits::DefaultIdleTimeoutMs == 60000);
    static_assert(HttpLimits::DefaultRedirectBodyWaitMs == 5000);
    const HttpLimits defaults;
    EXPECT_EQ(defaults.connectTimeoutMs, HttpLimits::DefaultConnectTimeoutMs);
    EXPECT_EQ(defaults.idleTimeoutMs, HttpLimits::DefaultIdleTimeoutMs);
    EXPECT_EQ(defaults.redirectBodyWaitMs, HttpLimits::DefaultRedirectBodyWaitMs);

    EnvScope idle("SORVANE_HTTP_IDLE_TIMEOUT_MS", "250");
    EnvScope connect("SORVANE_HTTP_CONNECT_TIMEOUT_MS", "1500");
    // Has to be made between the two EnvScopes and the setenv calls below: the messages expected
    // further down name 250 ms and 1500 ms, so a client that read the variables again later would
    // fail them.
    HttpClient configured;
    // Read at construction only.
    ::setenv("SORVANE_HTTP_IDLE_TIMEOUT_MS", "999", 1);
    ::setenv("SORVANE_HTTP_CONNECT_TIMEOUT_MS", "999", 1);

    // The limits from the environment are in force.
    server.route("HEAD", "/silent", silent());
    const CallOutcome out = runGuarded(configured, [&] { return configured.fetch(HttpRequest::head(url("silent"))); });
    EXPECT_FALSE(out.stuck) << "the limit did not end the call";
    EXPECT_TRUE(out.answer.failedWith(Kind::TimedOut)) << out.error;
    EXPECT_EQ(out.error, "no data received for 0.25 s");

    SilentPort port;
    const std::string authority = "127.0.0.1:" + std::to_string(port.port());
    const CallOutcome unanswered = runGuarded(
        configured, [&] { return configured.fetch(HttpRequest::head(QString::fromStdString("http://" + authority + "/x"))); });
    EXPECT_FALSE(unanswered.stuck) << "the limit did not end the call";
    // A connection that is never made counts as Connect, whereas silence on an open connection
    // counts as TimedOut.
    EXPECT_TRUE(unanswered.answer.failedWith(Kind::Connect)) << unanswered.error;
    EXPECT_EQ(unanswered.error, "no answer from " + authority + " within 1.5 s");

    // A value that is not a number is ignored: no short limit ends a silent
    // exchange (the default of 60 s is too long to wait for here).
    ::setenv("SORVANE_HTTP_IDLE_TIMEOUT_MS", "soon", 1);
    HttpClient ignoring;
    // Here being stuck is the expected result: the guard gives up after 1000 ms, four times the
    // 250 ms that ended the same request above.
    const CallOutcome held = runGuarded(ignoring, [&] { return ignoring.fetch(HttpRequest::head(url("silent"))); }, 1000);
    EXPECT_TRUE(held.stuck) << held.error;
    EXPECT_FALSE(held.answer.failedWith(Kind::TimedOut)) << held.error;
}

TEST_F(HttpLimitsTest, SilenceWithinAnExchangeFails)
{
    shorten(300);
    enum class Call { Head, Text, Stream };
    ScriptedServer::Answer halfHead;
    // Stops in the middle of a header name, with no line end, so the limit has to work while a
    // line is still incomplete.
    halfHead.raw = "HTTP/1.1 200 OK\r\nContent-Le";
    halfHead.hold = true;
    ScriptedServer::Answer stalledBody = ScriptedServer::ok(patternBody(50000));
    stalledBody.stallAfter = 20000;
    struct Case {
        const char* name;
        ScriptedServer::Answer answer;
        Call call;
        bool fails;
    };
    // With a limit of 300 ms, bytes 1000 ms apart fail even though data keeps coming, while bytes
    // 60 ms apart pass although the whole takes about 480 ms. The limit measures the gap, not the
    // total.
    const Case cases[] = {
        {"HEAD, no answer", silent(), Call::Head, true},
        {"text GET, no answer", silent(), Call::Text, true},
        {"stream GET, headers stop half way", halfHead, Call::Stream, true},
        {"stream GET, body stops", stalledBody, Call::Stream, true},
        {"stream GET, a byte a second", drip(10, 1000), Call::Stream, true},
        {"text GET, a byte a second", drip(10, 1000), Call::Text, true},
        // Slow but never silent for the limit: the whole takes longer than it.
        {"stream GET, a byte every 60 ms", drip(8, 60), Call::Stream, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("*", "/slow.zip", c.answer);
        const std::string path = dir.file("slow.zip");
        const CallOutcome out = runGuarded([&] {
            if (c.call == Call::Head) {
                return head(url("slow.zip"));
            } else if (c.call == Call::Text) {
                return getText(url("slow.zip"));
            } else {
                // The stream lives only inside the lambda, so it is gone before the file is read
                // back below.
                FileStream file(path);
                return getInto(file, url("slow.zip"));
            }
        });
        EXPECT_FALSE(out.stuck) << "the limit did not end the call";
        EXPECT_EQ(out.failed, c.fails) << out.error;
        if (c.fails) {
            EXPECT_TRUE(out.answer.failedWith(Kind::TimedOut)) << out.error;
            EXPECT_EQ(out.error, "no data received for 0.3 s");
            // A connection given up half way cannot be reused: the rest of the old answer could be
            // taken for the start of the next one.
            EXPECT_FALSE(http.hasOpenConnection());
        }
        // Holds only for the case that sets stallAfter: the file must contain the first 20000 of
        // the 50000 bytes.
        if (c.answer.stallAfter != std::string::npos) {
            EXPECT_EQ(readFile(path), c.answer.body.substr(0, c.answer.stallAfter)); // cut back to what arrived
        }
    }
    // The next call works on a new connection.
    server.route("GET", "/after", ScriptedServer::ok("after"));
    EXPECT_EQ(str(getText(url("after")).text), "after");
}

TEST_F(HttpLimitsTest, ConnectionAttemptWithoutAnswerFails)
{
    // The idle limit is left at 60 s so that only the connect limit of 300 ms can end the call in
    // time.
    shorten(60000, 300);
    SilentPort port;
    const std::string authority = "127.0.0.1:" + std::to_string(port.port());
    const CallOutcome out = runGuarded([&] { return head(QString::fromStdString("http://" + authority + "/x")); });
    EXPECT_FALSE(out.stuck) << "the limit did not end the call";
    EXPECT_TRUE(out.answer.failedWith(Kind::Connect)) << out.error;
    EXPECT_EQ(out.error, "no answer from " + authority + " within 0.3 s");
    EXPECT_EQ(out.answer.status, -1);
    // The attempt went to the silent port, so the fixture's own server must not have seen a
    // connection.
    EXPECT_EQ(server.connectionCount(), 0);
}

// A refused connection gives libcurl's summary once, not again after its detail.
TEST_F(HttpLimitsTest, RefusedConnectionSaysItsReasonOnce)
{
    std::string deadBase;
    {
        // Destroyed at the end of this block, which leaves its address with no listener, so that
        // the request below is refused.
        ScriptedServer gone;
        deadBase = gone.baseUrl();
    }
    const CallOutcome out = runGuarded([&] { return head(QString::fromStdString(deadBase + "x")); });
    EXPECT_TRUE(out.answer.failedWith(Kind::Connect)) << out.error;
    const std::string summary = "Couldn't connect to server";
    const auto first = out.error.find(summary);
    ASSERT_NE(first, std::string::npos) << out.error;
    EXPECT_EQ(out.error.find(summary, first + 1), std::string::npos) << out.error;
}

// abort from another thread ends a stalled HEAD or a dripping GET at once,
// whatever the limits.
TEST_F(HttpLimitsTest, AbortEndsAStalledExchange)
{
    struct Case {
        const char* name;
        ScriptedServer::Answer answer;
        bool head;
    };
    const Case cases[] = {
        {"HEAD without answer", silent(), true},
        {"GET without answer", silent(), false},
        {"GET dripping", drip(100, 1000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the request of the case before would satisfy waitForRequests(1), and the
        // abort could come before this case's exchange has begun.
        server.clearRequests();
        server.route("*", "/stall", c.answer);
        // Atomic because the progress callback sets it while the aborter thread polls it.
        std::atomic<bool> bodyBegan{false};
        HttpRequest request = c.head ? HttpRequest::head(url("stall")) : HttpRequest::get(url("stall"));
        request.onBodyProgress = [&](std::int64_t) { bodyBegan = true; };
        std::thread aborter([&] {
            // The request has reached the server (and a dripping body has begun):
            // the exchange waits for what the server holds back.
            server.waitForRequests(1);
            // Only the dripping case has a delay per block. The wait is bounded, so the abort is
            // still sent if no body byte is ever reported.
            if (!c.head && c.answer.delayMsPerBlock > 0)
                waitUntil([&] { return bodyBegan.load(); }, 3s);
            http.abort();
        });
        // The limits are the defaults here. The dripping body would never reach the 60 s idle
        // limit, as a byte comes each second, and would run for about 100 s, so only the abort can
        // end it early.
        const CallOutcome out = runGuarded([&] {
            if (c.head)
                return http.fetch(request);
            FileStream file(dir.file("stall"));
            return http.fetch(request, &file);
        });
        // Joined before the checks, as the thread uses this iteration's locals by reference and a
        // thread still joinable when destroyed ends the program.
        aborter.join();
        EXPECT_FALSE(out.stuck);
        EXPECT_TRUE(out.answer.failedWith(Kind::Cancelled)) << out.error;
        EXPECT_LT(out.elapsed, 1500ms); // at once after the request, not the 60 s limit
        EXPECT_FALSE(http.hasOpenConnection());
    }
}

// A GET reads and drops a redirect's body if it begins within the wait; one that
// does not begin is given up with its connection, and the redirect followed.
TEST_F(HttpLimitsTest, RedirectBodyThatDoesNotBeginIsDropped)
{
    // Only the redirect wait is short, at 200 ms; the idle and connect limits are too long to
    // explain a quick end.
    shorten(60000, 30000, 200);
    ScriptedServer::Answer never = ScriptedServer::status("302 Found", {{"Location", "/target.zip"}});
    never.body = std::string(100, 'r');
    never.stallAfter = 0;
    ScriptedServer::Answer slow = ScriptedServer::status("302 Found", {{"Location", "/target.zip"}});
    slow.body = std::string(300, 'r');
    // Three blocks 250 ms apart need at least 500 ms, more than the 200 ms wait, which therefore
    // bounds the beginning of the body and not its end.
    slow.blockSize = 100;
    slow.delayMsPerBlock = 250; // begins at once, ends after the wait
    struct Case {
        const char* name;
        ScriptedServer::Answer redirect;
        // A body read to its end leaves the connection ready for the next request; one given up
        // leaves bytes outstanding, so the target needs a new connection.
        bool sameConnection;
    };
    const Case cases[] = {
        {"body never begins", never, false},
        {"body begins in time and ends late", slow, true},
    };
    server.route("GET", "/target.zip", ScriptedServer::ok("the archive"));
    for (const Case& c : cases) {
        for (bool stream : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (stream ? " stream" : " text"));
            // Each run starts without a connection, so the comparison below concerns only the
            // redirect and its target.
            http.closeConnection();
            server.clearRequests();
            server.route("GET", "/jump.zip", c.redirect);
            std::string body;
            const CallOutcome out = runGuarded([&] {
                if (stream) {
                    FileStream file(dir.file("target.zip"));
                    HttpAnswer answer = getInto(file, url("jump.zip"), Redirects::Follow);
                    file.close();
                    body = readFile(dir.file("target.zip"));
                    return answer;
                }
                HttpAnswer answer = getText(url("jump.zip"), Redirects::Follow);
                body = str(answer.text);
                return answer;
            });
            EXPECT_FALSE(out.stuck) << "the wait did not end";
            EXPECT_FALSE(out.failed) << out.error;
            // Also shows that the redirect's own bytes, all r, were dropped and did not get into
            // the file or the text.
            EXPECT_EQ(body, "the archive");
            EXPECT_EQ(out.answer.status, 200);
            const auto reqs = server.requests();
            // Stops the test here if the count is wrong, since the next lines index both requests.
            ASSERT_EQ(reqs.size(), 2u);
            EXPECT_EQ(reqs[1].target, "/target.zip");
            EXPECT_EQ(reqs[1].connection == reqs[0].connection, c.sameConnection);
        }
    }
}

} // namespace
} // namespace sorvane::test
