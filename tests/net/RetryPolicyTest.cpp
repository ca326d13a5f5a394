// The waits between tries and when trying stops, without a socket.

#include "net/RetryPolicy.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using sorvane::HttpAnswer;
using sorvane::HttpFailure;
using sorvane::RetryPolicy;

HttpAnswer busy(std::optional<std::chrono::seconds> retryAfter = std::nullopt)
{
    HttpAnswer answer;
    answer.status = 503;
    answer.failure = HttpFailure {HttpFailure::Kind::Status, "HTTP/1.1 503 Service Unavailable"};
    answer.retryAfter = retryAfter;
    return answer;
}

// Waits double from 1 s up to 30 s and stay there, whatever --tries allows.
TEST(RetryPolicyTest, WaitsDoubleUpToTheCeiling)
{
    RetryPolicy policy;
    policy.tries = 100;
    const std::vector<std::pair<int, std::chrono::milliseconds>> cases = {
        {1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 16s}, {6, 30s}, {7, 30s}, {20, 30s}, {40, 30s}, {99, 30s},
    };
    std::chrono::milliseconds total {0};
    for (const auto& [attempt, wait] : cases) {
        SCOPED_TRACE(attempt);
        const RetryPolicy::Decision decision = policy.afterFailure(attempt, busy());
        EXPECT_TRUE(decision.retry);
        EXPECT_EQ(decision.wait, wait);
    }
    for (int attempt = 1; attempt < 100; ++attempt)
        total += policy.afterFailure(attempt, busy()).wait;
    EXPECT_LE(total, 100 * 30s); // 100 tries never wait days
    const RetryPolicy::Decision last = policy.afterFailure(100, busy());
    EXPECT_FALSE(last.retry);
    EXPECT_EQ(last.note, "gave up after 100 tries");
}

TEST(RetryPolicyTest, RetryAfterIsHonouredUpToAMinute)
{
    RetryPolicy policy;
    policy.tries = 10;
    struct Case {
        std::chrono::seconds asked;
        bool retry;
        std::chrono::milliseconds wait;
    };
    for (const Case& c : std::vector<Case> {{0s, true, 0s}, {45s, true, 45s}, {60s, true, 60s}, {61s, false, 0s}}) {
        SCOPED_TRACE(c.asked.count());
        const RetryPolicy::Decision decision = policy.afterFailure(7, busy(c.asked));
        EXPECT_EQ(decision.retry, c.retry);
        EXPECT_EQ(decision.wait, c.wait);
    }
}

// A failure the caller calls passing is tried again though its kind alone would not be.
TEST(RetryPolicyTest, TheCallerMayCallAFailurePassing)
{
    const RetryPolicy policy = RetryPolicy::withTries(3);
    HttpAnswer answer;
    answer.status = 206;
    answer.failure = HttpFailure {HttpFailure::Kind::Body, "the part is of another version"};
    EXPECT_FALSE(policy.afterFailure(1, answer).retry);
    EXPECT_TRUE(policy.afterFailure(1, answer, true).retry);
    EXPECT_FALSE(policy.afterFailure(3, answer, true).retry);
}

} // namespace

namespace {

using sorvane::HttpRequest;

HttpAnswer noConnection()
{
    HttpAnswer answer;
    answer.failure = HttpFailure {HttpFailure::Kind::Connect, "Couldn't connect to server"};
    return answer;
}

// A host whose request used every try on no connection (or a time-out) gets
// one try from then on, until an answer comes from it; other hosts keep theirs.
TEST(RetryPolicyTest, AHostFoundGoneGetsOneTryUntilItAnswers)
{
    const RetryPolicy policy = RetryPolicy::withTries(3);
    const HttpRequest page = HttpRequest::get(QStringLiteral("http://site.example:8080/index.htm"));
    const HttpRequest archive = HttpRequest::head(QStringLiteral("http://site.example:8080/zip/a.zip"));
    const HttpRequest other = HttpRequest::head(QStringLiteral("http://other.example/zip/a.zip"));
    HttpAnswer timedOut;
    timedOut.failure = HttpFailure {HttpFailure::Kind::TimedOut, "no data received for 60 s"};
    HttpAnswer answered = busy();
    HttpAnswer good;
    good.status = 200;

    EXPECT_EQ(policy.forRequest(archive).tries, 3);
    policy.noteLastTry(page, noConnection(), 2); // not every try used: not yet gone
    EXPECT_EQ(policy.forRequest(archive).tries, 3);
    policy.noteLastTry(page, answered, 3); // an answer, though a failure: the host is there
    EXPECT_EQ(policy.forRequest(archive).tries, 3);
    policy.noteLastTry(page, noConnection(), 3);
    EXPECT_EQ(policy.forRequest(archive).tries, 1);
    EXPECT_EQ(policy.forRequest(archive).afterFailure(1, noConnection()).note,
              "one try only: the host could not be reached before");
    EXPECT_EQ(policy.forRequest(other).tries, 3);
    const RetryPolicy copy = policy; // the lanes of a run share what was found
    EXPECT_EQ(copy.forRequest(page).tries, 1);
    copy.noteLastTry(archive, good, 1);
    EXPECT_EQ(policy.forRequest(page).tries, 3);
    policy.noteLastTry(other, timedOut, 3);
    EXPECT_EQ(policy.forRequest(other).tries, 1);
    EXPECT_EQ(RetryPolicy::withTries(3).forRequest(other).tries, 3); // a new policy knows nothing yet
}

} // namespace

namespace {

// By default a server that answers gets 9 tries, no connection 3; --tries N
// gives every passing failure N.
TEST(RetryPolicyTest, DefaultTriesAreMoreForAServerThatAnswers)
{
    struct Case {
        const char* name;
        RetryPolicy policy;
        HttpAnswer answer;
        int tries;
    };
    HttpAnswer cut;
    cut.status = 200;
    cut.failure = HttpFailure {HttpFailure::Kind::Incomplete, "body cut short"};
    HttpAnswer silent;
    silent.failure = HttpFailure {HttpFailure::Kind::TimedOut, "no data received for 60 s"};
    const std::vector<Case> cases = {
        {"default, busy", RetryPolicy::byDefault(), busy(), 9},
        {"default, cut", RetryPolicy::byDefault(), cut, 9},
        {"default, no connection", RetryPolicy::byDefault(), noConnection(), 3},
        {"default, silent", RetryPolicy::byDefault(), silent, 3},
        {"--tries 4, busy", RetryPolicy::withTries(4), busy(), 4},
        {"--tries 4, no connection", RetryPolicy::withTries(4), noConnection(), 4},
        {"--tries 1, busy", RetryPolicy::withTries(1), busy(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int attempt = 1;
        while (c.policy.afterFailure(attempt, c.answer).retry && attempt < 100)
            ++attempt;
        EXPECT_EQ(attempt, c.tries);
        EXPECT_EQ(c.policy.triesAfter(c.answer), c.tries);
    }
}

} // namespace
