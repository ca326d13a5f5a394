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
        const RetryPolicy::Decision d = policy.afterFailure(attempt, busy());
        EXPECT_TRUE(d.retry);
        EXPECT_EQ(d.wait, wait);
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
        const RetryPolicy::Decision d = policy.afterFailure(7, busy(c.asked));
        EXPECT_EQ(d.retry, c.retry);
        EXPECT_EQ(d.wait, c.wait);
    }
}

// A failure the caller calls passing is tried again though its kind alone would not be.
TEST(RetryPolicyTest, TheCallerMayCallAFailurePassing)
{
    RetryPolicy policy;
    HttpAnswer answer;
    answer.status = 206;
    answer.failure = HttpFailure {HttpFailure::Kind::Body, "the part is of another version"};
    EXPECT_FALSE(policy.afterFailure(1, answer).retry);
    EXPECT_TRUE(policy.afterFailure(1, answer, true).retry);
    EXPECT_FALSE(policy.afterFailure(3, answer, true).retry);
}

} // namespace
