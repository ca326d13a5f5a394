// The one retry loop over a real connection: the caller's steps and an abort in a wait.
#include "HttpFixture.h"

#include "net/RetryPolicy.h"

namespace sorvane::test {
namespace {

// Runs fetchWithRetries() with the fixture's client against the scripted server, which records
// what each try really sent.
class RetryLoopTest : public HttpFixture {
protected:
    // Replaces the first wait with 1 ms by default, so three tries finish in milliseconds. A test
    // that needs a long wait passes its own.
    RetryPolicy quick(int tries, std::chrono::milliseconds wait = std::chrono::milliseconds(1)) const
    {
        RetryPolicy policy = RetryPolicy::withTries(tries);
        policy.firstWait = wait;
        return policy;
    }
    // Lists the targets in the order in which the server recorded them, so one comparison checks
    // the number of tries and where each one went.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.target);
        return out;
    }
};

TEST_F(RetryLoopTest, TheStepsDecideInTheirPlaces)
{
    const std::string unavailable = "503 Service Unavailable";
    struct Case {
        const char* name;
        std::vector<std::string> statuses; // of /a, in order; the last repeats
        bool settle503;                    // settles: a 503 decides the request
        bool passing404;                   // passing: a 404 may pass
        bool resumeToB;                    // resume: the next try asks for /b (200)
        std::vector<std::string> asked;    // the targets sent
        int status;                        // of the answer returned
        std::string reasonEnd;             // how its reason ends ("": it succeeded)
    };
    // In the resume case /a gives only 503, so the 200 can come only from /b. In the settled case
    // the same 503 ends the request after one try, and its reason has no note about giving up. A
    // 404 is normally final; once called passing, it uses all three tries.
    const Case cases[] = {
        {"plain", {unavailable, "200 OK"}, false, false, false, {"/a", "/a"}, 200, ""},
        {"resume step changes the request", {unavailable}, false, false, true, {"/a", "/b"}, 200, ""},
        {"settled before the retry decision", {unavailable}, true, false, false, {"/a"}, 503, unavailable},
        {"a failure made passing", {"404 Not Found"}, false, true, false, {"/a", "/a", "/a"}, 404,
         "(gave up after 3 tries)"},
        {"not passing", {"404 Not Found"}, false, false, false, {"/a"}, 404, "404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Routes and records from the previous case are dropped, because every case uses /a again
        // with other statuses.
        server.clearRoutes();
        server.clearRequests();
        std::vector<ScriptedServer::Answer> seq;
        for (const std::string& st : c.statuses) {
            ScriptedServer::Answer a = ScriptedServer::ok("page a", "text/html");
            a.status = st;
            seq.push_back(a);
        }
        server.routeSequence("GET", "/a", seq);
        server.route("GET", "/b", ScriptedServer::ok("page b", "text/html"));

        RetrySteps steps;
        int resumed = 0;
        if (c.settle503)
            steps.settles = [](const HttpAnswer& a) { return a.status == 503; };
        if (c.passing404)
            steps.passing = [](const HttpAnswer& a) { return a.status == 404 || a.isTransient(); };
        // resume gets the request about to be sent and the answer that failed. What it changes in
        // the request is what the next try uses.
        steps.resume = [&](HttpRequest& next, const HttpAnswer& failed) {
            ++resumed;
            EXPECT_FALSE(failed.ok());
            if (c.resumeToB)
                next.url = url("b");
        };
        HttpRequest request = HttpRequest::get(url("a"));
        std::vector<TryNote> notes;
        const HttpAnswer answer = fetchWithRetries(http, request, quick(3), &notes, steps);

        EXPECT_EQ(targets(), c.asked);
        EXPECT_EQ(answer.status, c.status);
        // resume runs between tries and not after the last one. Three requests for the 404 thus
        // give two calls, and the notes follow the same count.
        EXPECT_EQ(resumed, static_cast<int>(c.asked.size()) - 1);
        EXPECT_EQ(notes.size(), c.asked.size() - 1);
        if (c.reasonEnd.empty()) {
            EXPECT_TRUE(answer.ok()) << str(answer.reason());
            EXPECT_EQ(str(answer.text), c.resumeToB ? "page b" : "page a");
        } else {
            EXPECT_TRUE(str(answer.reason()).ends_with(c.reasonEnd)) << str(answer.reason());
        }
        // The request is left as the last try sent it.
        EXPECT_EQ(str(request.url), str(url(c.asked.back().substr(1))));
    }
}

TEST_F(RetryLoopTest, AnAbortInTheWaitEndsTheRequestWithoutAnotherTry)
{
    ScriptedServer::Answer busy = ScriptedServer::ok("busy", "text/html");
    busy.status = "503 Service Unavailable";
    server.route("GET", "/a", busy);
    RetrySteps steps;
    bool resumed = false;
    steps.resume = [&](HttpRequest&, const HttpAnswer&) { resumed = true; };
    // The abort has to come from a second thread, because the calling thread is held in
    // fetchWithRetries(). Waiting for the first request ensures that there is a try to abort.
    std::thread stopper([this] {
        if (server.waitForRequests(1))
            http.abort();
    });
    HttpRequest request = HttpRequest::get(url("a"));
    // A wait far longer than the test: only the abort can end it.
    const CallOutcome out = runGuarded(
        [&] { return fetchWithRetries(http, request, quick(3, std::chrono::minutes(10)), nullptr, steps); }, 20000);
    // Joined before the checks, because destroying a std::thread that is still joinable ends the
    // whole program.
    stopper.join();
    EXPECT_FALSE(out.stuck);
    EXPECT_TRUE(out.answer.failedWith(Kind::Cancelled));
    EXPECT_EQ(out.error, HttpFailure::AbortedMessage);
    // Compared with the literal as well as the constant, so a change to the constant's text is
    // noticed.
    EXPECT_EQ(out.error, "request aborted");
    // The abort has to end the loop before its next step: resume is not called and no second
    // request goes out, although two tries were left.
    EXPECT_FALSE(resumed);
    EXPECT_EQ(server.requestCount(), 1u);
}

} // namespace
} // namespace sorvane::test
