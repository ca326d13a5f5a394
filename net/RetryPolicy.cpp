#include "net/RetryPolicy.h"

#include "net/HttpClient.h"

#include <algorithm>
#include <cstdlib>

namespace sorvane {

RetryPolicy RetryPolicy::withTries(int tries)
{
    RetryPolicy policy;
    policy.tries = std::max(1, tries);
    if (const char* v = std::getenv("SORVANE_RETRY_WAIT_MS"); v && *v) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end && *end == 0 && ms >= 0 && ms <= 60000)
            policy.firstWait = std::chrono::milliseconds(ms);
    }
    return policy;
}

RetryPolicy::Decision RetryPolicy::afterFailure(int attempt, const HttpAnswer& answer, bool passing) const
{
    Decision d;
    if (!passing)
        return d;
    if (attempt >= tries) {
        if (tries > 1)
            d.note = QStringLiteral("gave up after %1 tries").arg(tries);
        return d;
    }
    if (answer.retryAfter) {
        if (*answer.retryAfter > LongestServerWait) {
            d.note = QStringLiteral("the server asks to wait %1 s, more than %2 s")
                         .arg(answer.retryAfter->count())
                         .arg(LongestServerWait.count());
            return d;
        }
        d.retry = true;
        d.wait = *answer.retryAfter;
        return d;
    }
    d.retry = true;
    // Doubling stops at the ceiling (the shift is bounded so that it cannot overflow).
    const std::chrono::milliseconds doubled = firstWait * (1LL << std::min(attempt - 1, 20));
    d.wait = std::min<std::chrono::milliseconds>(doubled, LongestWait);
    return d;
}

void noteGivingUp(HttpAnswer& answer, const RetryPolicy::Decision& decision)
{
    if (answer.failure && !decision.note.isEmpty())
        answer.failure->message += " (" + decision.note.toStdString() + ")";
}

HttpAnswer fetchWithRetries(HttpClient& client, const HttpRequest& request, const RetryPolicy& policy,
                            std::vector<TryNote>* notes)
{
    for (int attempt = 1;; ++attempt) {
        HttpAnswer answer = client.fetch(request);
        if (answer.ok())
            return answer;
        const RetryPolicy::Decision next = policy.afterFailure(attempt, answer);
        if (!next.retry) {
            noteGivingUp(answer, next);
            return answer;
        }
        if (notes)
            notes->push_back({attempt, policy.tries, answer.reason(), next.wait});
        if (!client.pause(next.wait)) {
            answer.failure = HttpFailure {HttpFailure::Kind::Cancelled, "request aborted"};
            return answer;
        }
    }
}

} // namespace sorvane
