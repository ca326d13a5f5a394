// The body through a sink of the caller's own: what the client asks of it, and a sink that refuses.
#include "HttpFixture.h"

#include "net/BodySink.h"
#include "net/RetryPolicy.h"

#include <stdexcept>

namespace sorvane::test {
namespace {

// A body in memory that records the lengths it was given and refuses to grow past a quota.
class MemorySink : public BodySink {
public:
    explicit MemorySink(std::size_t quota = std::string::npos) : quota_(quota) {}

    void write(const char* data, std::size_t size) override
    {
        if (position_ + size > quota_)
            throw std::runtime_error("the test sink is full at " + std::to_string(quota_) + " bytes");
        if (bytes.size() < position_ + size)
            bytes.resize(position_ + size);
        bytes.replace(position_, size, data, size);
        position_ += size;
        ++writes;
    }
    std::int64_t position() const override { return static_cast<std::int64_t>(position_); }
    void setSize(std::int64_t size) override
    {
        bytes.resize(static_cast<std::size_t>(size));
        sizes.push_back(size);
    }
    void restart() override
    {
        bytes.clear();
        position_ = 0;
        ++restarts;
    }

    std::string bytes;
    std::vector<std::int64_t> sizes; // every setSize, in order
    int writes = 0;
    int restarts = 0;

private:
    std::size_t quota_;
    std::size_t position_ = 0;
};

class BodySinkTest : public HttpFixture {};

TEST_F(BodySinkTest, ABodyIsSizedAheadAndCutBackToWhatArrived)
{
    struct Case {
        const char* name;
        std::size_t cutAfter;   // npos: the whole body
        bool ok;
        std::size_t sizings;    // a whole body needs no cutting back
    };
    const std::string body = patternBody(50000);
    const Case cases[] = {
        {"whole", std::string::npos, true, 1},
        {"cut", 12345, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer::Answer a = ScriptedServer::ok(body);
        a.cutAfter = c.cutAfter;
        server.route("GET", "/a.zip", a);
        MemorySink sink;
        const HttpAnswer answer = http.fetch(HttpRequest::get(url("a.zip")), &sink);
        EXPECT_EQ(answer.ok(), c.ok) << answer.reason().toStdString();
        const std::size_t arrived = std::min(c.cutAfter, body.size());
        EXPECT_EQ(sink.bytes, body.substr(0, arrived));
        // Sized to the announced length as the body began, then cut back to what arrived.
        ASSERT_EQ(sink.sizes.size(), c.sizings);
        EXPECT_EQ(sink.sizes.front(), static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(sink.sizes.back(), static_cast<std::int64_t>(arrived));
        if (!c.ok) {
            EXPECT_TRUE(answer.failedWith(Kind::Incomplete)) << answer.reason().toStdString();
        }
    }
}

TEST_F(BodySinkTest, ASinkThatRefusesAWriteFailsTheRequestWithItsReason)
{
    const std::string body = patternBody(200000);
    server.route("GET", "/a.zip", ScriptedServer::ok(body));
    MemorySink sink(70000);
    const HttpAnswer answer = http.fetch(HttpRequest::get(url("a.zip")), &sink);
    ASSERT_FALSE(answer.ok());
    // The sink's own reason, as a local failure: not a broken connection to try again.
    EXPECT_TRUE(answer.failedWith(Kind::Local)) << answer.reason().toStdString();
    EXPECT_EQ(answer.failure->message, "the test sink is full at 70000 bytes");
    EXPECT_FALSE(answer.isTransient());
    EXPECT_FALSE(RetryPolicy::withTries(3).afterFailure(1, answer).retry);
    // Nothing past the refused write reached it, and it holds what it took, cut back to that.
    EXPECT_LE(sink.bytes.size(), 70000u);
    EXPECT_EQ(sink.bytes, body.substr(0, sink.bytes.size()));
    EXPECT_EQ(server.requestCount(), 1u);
}

} // namespace
} // namespace sorvane::test
