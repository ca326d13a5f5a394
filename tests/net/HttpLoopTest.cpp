// Many clients on one loop: their requests are in flight at once on one
// thread, waits between tries let the others go on, a stop from another
// thread ends every transfer, and over HTTP/2 the requests are streams of one
// connection.
#include "HttpFixture.h"
#include "net/HttpLoop.h"
#include "support/Http2Front.h"
#include "support/TestCertificates.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace sorvane::test {
namespace {

constexpr int Clients = 6;

class HttpLoopTest : public HttpFixture {
protected:
    enum class Over { Http1, Http2 };

    // Clients on the loop; the loop is destroyed first, as the clients' connections call back into them.
    // Over Http2: they trust the test CA and speak HTTP/2 to an https server that offers it.
    void makeClients(int count, Over over = Over::Http1)
    {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<HttpClient>());
            clients.back()->useLoop(*loop);
            if (over == Over::Http2) {
                clients.back()->setCaFile(QString::fromStdString(TestCertificates::get().caFile()));
                clients.back()->setHttp2OverTls(true);
            }
        }
    }

    // A fiber for each of the first answers.size() clients, each asking for
    // target; the answers are there once the loop has run.
    void spawnGets(const QString& target, std::vector<HttpAnswer>& answers)
    {
        for (std::size_t i = 0; i < answers.size(); ++i)
            loop->spawn([this, &answers, target, i] { answers[i] = clients[i]->fetch(HttpRequest::get(target)); });
    }

    std::vector<std::unique_ptr<HttpClient>> clients;
    std::unique_ptr<HttpLoop> loop = std::make_unique<HttpLoop>();

    void TearDown() override { loop.reset(); }
};

TEST_F(HttpLoopTest, TheRequestsOfEveryFiberAreInFlightAtOnce)
{
    // Bodies that take a few blocks each: one request at a time would end one before the next began.
    ScriptedServer::Answer slow = ScriptedServer::ok(patternBody(4 * 4096), "application/zip");
    slow.blockSize = 4096;
    slow.delayMsPerBlock = 20;
    server.route("GET", "/slow.zip", slow);
    makeClients(Clients);

    std::vector<std::string> events;
    std::vector<HttpAnswer> answers(Clients);
    for (int i = 0; i < Clients; ++i) {
        loop->spawn([&, i] {
            events.push_back("sent");
            answers[i] = clients[i]->fetch(HttpRequest::get(url("slow.zip")));
            events.push_back("answered");
        });
    }
    const std::thread::id thread = std::this_thread::get_id();
    loop->run();
    EXPECT_EQ(std::this_thread::get_id(), thread);

    ASSERT_EQ(events.size(), 2u * Clients);
    for (int i = 0; i < Clients; ++i)
        EXPECT_EQ(events[i], "sent") << i; // every request went out before the first answer ended
    for (const HttpAnswer& answer : answers) {
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        EXPECT_EQ(answer.text.size(), 4 * 4096);
    }
    EXPECT_EQ(loop->multiplexing(), HttpLoop::Multiplexing::No);

    // A second round reuses the loop's connections: they belong to the loop, not to a client.
    const std::size_t before = server.requestCount();
    for (int i = 0; i < Clients; ++i)
        loop->spawn([&, i] { answers[i] = clients[Clients - 1 - i]->fetch(HttpRequest::get(url("slow.zip"))); });
    loop->run();
    std::set<int> connections;
    const auto requests = server.requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (i >= before) {
            EXPECT_TRUE(answers[i - before].ok());
        }
        connections.insert(requests[i].connection);
    }
    EXPECT_LE(connections.size(), static_cast<std::size_t>(Clients));
}

TEST_F(HttpLoopTest, APauseIsATimeOfTheLoopThatTheOtherFibersGoOnThrough)
{
    server.route("GET", "/page.htm", ScriptedServer::ok("<p>a page</p>", "text/html"));
    makeClients(2);
    std::vector<std::string> events;
    loop->spawn([&] {
        EXPECT_TRUE(clients[0]->pause(std::chrono::milliseconds(1000)));
        events.push_back("paused");
    });
    loop->spawn([&] {
        const HttpAnswer answer = clients[1]->fetch(HttpRequest::get(url("page.htm")));
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        events.push_back("fetched");
    });
    loop->run();
    EXPECT_EQ(events, (std::vector<std::string> {"fetched", "paused"}));
}

// The stop of a run: another thread aborts every client, and every transfer
// and every pause ends at once, each failing as cancelled.
TEST_F(HttpLoopTest, AbortsFromAnotherThreadEndEveryTransferAndPause)
{
    ScriptedServer::Answer stalled = ScriptedServer::ok(patternBody(100000), "application/zip");
    stalled.stallAfter = 1000;
    server.route("GET", "/stalled.zip", stalled);
    makeClients(Clients + 1);
    std::vector<HttpAnswer> answers(Clients);
    bool pauseEnded = true;
    spawnGets(url("stalled.zip"), answers);
    loop->spawn([&] { pauseEnded = clients[Clients]->pause(std::chrono::minutes(10)); });

    std::thread stopper([&] {
        server.waitForRequests(Clients, 10000);
        for (const auto& client : clients)
            client->abort();
    });
    loop->run();
    stopper.join();
    for (const HttpAnswer& answer : answers)
        EXPECT_TRUE(answer.failedWith(HttpFailure::Kind::Cancelled)) << answer.reason().toStdString();
    EXPECT_FALSE(pauseEnded);
}

// A job run aside runs on another thread while the other fibers go on, and
// what it throws comes back to the fiber that asked.
TEST_F(HttpLoopTest, AJobRunAsideLetsTheOtherFibersGoOn)
{
    std::atomic<bool> otherRan {false};
    bool sawOther = false;
    std::thread::id jobThread;
    std::string thrown;
    loop->spawn([&] {
        loop->runAside([&] {
            jobThread = std::this_thread::get_id();
            // Only the other fiber sets it: in place, this would wait in vain.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!otherRan && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawOther = otherRan;
        });
        try {
            loop->runAside([] { throw std::runtime_error("from aside"); });
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
    });
    loop->spawn([&] { otherRan = true; });
    loop->run();
    EXPECT_TRUE(sawOther);
    EXPECT_NE(jobThread, std::this_thread::get_id());
    EXPECT_EQ(thrown, "from aside");
}

// A server that takes one stream a connection: with every connection the
// loop allows busy, the requests beyond them wait for a stream. While the
// others' bodies arrive, that wait is not a connection that does not answer.
TEST_F(HttpLoopTest, ARequestWaitingForAStreamOfTheOthersIsNotTimedOut)
{
    if (!Http2Front::available())
        GTEST_SKIP() << "nginx is not installed: no HTTP/2 server to test against";
    Http2Front front(server.port(), TestCertificates::get().server(), 1);
    ScriptedServer::Answer slow = ScriptedServer::ok(patternBody(30 * 1024), "application/zip");
    slow.blockSize = 1024;
    slow.delayMsPerBlock = 100; // a block every 0.1 s, the body in 3 s
    server.route("GET", "/slow.zip", slow);
    const int waiting = 4;
    const int requests = static_cast<int>(HttpLoop::ConnectionsPerHost) + waiting;
    makeClients(requests, Over::Http2);
    HttpLimits limits;
    limits.connectTimeoutMs = 1000; // far less than a body, far more than a block
    for (const auto& client : clients)
        client->setLimits(limits);
    std::vector<HttpAnswer> answers(requests);
    spawnGets(QString::fromStdString(front.secureBaseUrl() + "slow.zip"), answers);
    loop->run();
    for (const HttpAnswer& answer : answers)
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
}

TEST_F(HttpLoopTest, OverHttp2TheRequestsAreStreamsOfOneConnection)
{
    if (!Http2Front::available())
        GTEST_SKIP() << "nginx is not installed: no HTTP/2 server to test against";
    Http2Front front(server.port(), TestCertificates::get().server());
    server.route("GET", "/a.zip", ScriptedServer::ok(patternBody(30000), "application/zip"));
    constexpr int Streams = 20;
    makeClients(Streams, Over::Http2);
    std::vector<HttpAnswer> answers(Streams);
    spawnGets(QString::fromStdString(front.secureBaseUrl() + "a.zip"), answers);
    loop->run();
    for (const HttpAnswer& answer : answers)
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
    EXPECT_EQ(loop->multiplexing(), HttpLoop::Multiplexing::Yes);
    const auto logged = front.requests(Streams);
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(Streams));
    std::set<std::string> connections;
    for (const auto& request : logged) {
        EXPECT_EQ(request.protocol, "HTTP/2.0");
        connections.insert(request.connection);
    }
    EXPECT_EQ(connections.size(), 1u);
}

} // namespace
} // namespace sorvane::test
