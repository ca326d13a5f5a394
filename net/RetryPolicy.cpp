/*
 * Sends a request repeatedly until it succeeds, is settled or may not be tried again, and decides
 * after each failure whether and how long to wait. The loop first takes a policy for the one
 * request, which allows a single try when its host is on record as gone. Each failed answer then
 * goes through the decision, the pause and the caller's resume step. The last try updates the
 * record of hosts, which copies of a policy share, so one request's outcome shortens the tries of
 * later ones.
 */
#include "net/RetryPolicy.h"

#include "net/HttpClient.h"
#include "net/UnreachableHosts.h"

#include <algorithm>
#include <cstdlib>

namespace sorvane {

namespace {

QString hostOf(const HttpRequest& request)
{
    return UnreachableHosts::authorityOf(request.url, request.base ? &*request.base : nullptr);
}

// No connection, or no answer in time: the failures that say the host is not there.
bool noHostThere(const HttpAnswer& answer)
{
    return answer.failedWith(HttpFailure::Kind::Connect) || answer.failedWith(HttpFailure::Kind::TimedOut);
}

} // namespace

RetryPolicy RetryPolicy::byDefault()
{
    RetryPolicy policy = withTries(DefaultTries);
    // Must follow withTries, which sets connectTries to the same number as tries.
    policy.connectTries = DefaultConnectTries;
    return policy;
}

RetryPolicy RetryPolicy::withTries(int tries)
{
    RetryPolicy policy;
    // Zero or a negative number still means one try.
    policy.tries = std::max(1, tries);
    policy.connectTries = policy.tries;
    policy.unreachable = std::make_shared<UnreachableHosts>();
    if (const char* v = std::getenv("SORVANE_RETRY_WAIT_MS"); v && *v) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        // The whole value must be a number from 0 to 60000; "5s", for example, is ignored and the
        // wait of 1000 ms stays.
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
    const int limit = triesAfter(answer);
    // The limit depends on how this try failed, while attempt counts all tries. After three 503
    // answers a time-out on try 4 meets the limit of 3 with the default numbers, hence >= and not
    // ==.
    if (attempt >= limit) {
        if (hostGone)
            d.note = QStringLiteral("one try only: the host could not be reached before");
        else if (limit > 1)
            d.note = QStringLiteral("gave up after %1 tries").arg(limit);
        return d;
    }
    // A wait named by the server replaces the doubling: exactly 60 s is still accepted, 61 s ends
    // the tries.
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
    // With a first wait of 1 s the waits run 1, 2, 4, 8 and 16 s; a sixth would be 32 s and is cut
    // to 30 s.
    d.wait = std::min<std::chrono::milliseconds>(doubled, LongestWait);
    return d;
}

int RetryPolicy::triesAfter(const HttpAnswer& answer) const
{
    return noHostThere(answer) ? std::min(tries, connectTries) : tries;
}

RetryPolicy RetryPolicy::forRequest(const HttpRequest& request) const
{
    RetryPolicy policy = *this;
    // The emptiness check comes first so that the URL is not parsed while no host is on record.
    // The copy keeps the shared record, so its noteLastTry still reaches the other copies.
    if (unreachable && !unreachable->isEmpty() && unreachable->contains(hostOf(request))) {
        policy.tries = 1;
        policy.connectTries = 1;
        policy.hostGone = true;
    }
    return policy;
}

void RetryPolicy::noteLastTry(const HttpRequest& request, const HttpAnswer& answer, int attempts) const
{
    if (!unreachable)
        return;
    // An error status such as 404 also proves that the host answers. This is tested before the
    // kind of failure, so a time-out after a status had arrived does not mark the host gone.
    if (answer.status >= 0 || answer.ok()) {
        if (!unreachable->isEmpty()) // none gone, none to forget: no URL parsed on every row
            unreachable->markReached(hostOf(request));
    } else if (noHostThere(answer) && attempts >= triesAfter(answer)) {
        unreachable->markGone(hostOf(request));
    }
}

void noteGivingUp(HttpAnswer& answer, const RetryPolicy::Decision& decision)
{
    if (answer.failure && !decision.note.isEmpty())
        answer.failure->message += " (" + decision.note.toStdString() + ")";
}

HttpAnswer fetchWithRetries(HttpClient& client, HttpRequest& request, const RetryPolicy& given,
                            std::vector<TryNote>* notes, const RetrySteps& steps)
{
    const RetryPolicy policy = given.forRequest(request);
    for (int attempt = 1;; ++attempt) {
        HttpAnswer answer = client.fetch(request, steps.body);
        if (answer.ok() || (steps.settles && steps.settles(answer))) {
            policy.noteLastTry(request, answer, attempt);
            return answer;
        }
        const bool passing = steps.passing ? steps.passing(answer) : answer.isTransient();
        const RetryPolicy::Decision next = policy.afterFailure(attempt, answer, passing);
        if (!next.retry) {
            policy.noteLastTry(request, answer, attempt);
            noteGivingUp(answer, next);
            return answer;
        }
        if (notes)
            notes->push_back({attempt, policy.triesAfter(answer), answer.reason(), next.wait});
        // A wait that was broken off says nothing about the host, so the record stays as it is.
        if (!client.pause(next.wait)) {
            answer.failure = HttpFailure::aborted();
            return answer;
        }
        if (steps.resume)
            steps.resume(request, answer);
    }
}

HttpAnswer fetchWithRetries(HttpClient& client, const HttpRequest& request, const RetryPolicy& policy,
                            std::vector<TryNote>* notes)
{
    // A copy, because the loop takes a request it may change; the caller's own stays untouched.
    HttpRequest sent = request;
    return fetchWithRetries(client, sent, policy, notes, RetrySteps {});
}

} // namespace sorvane
