#pragma once

#include "net/HttpAnswer.h"
#include "net/HttpRequest.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace sorvane {

class BodySink;
class HttpClient;
class UnreachableHosts;

// One failed try of a request that was tried again: for the run log.
struct TryNote {
    int attempt = 0;                 // the failed try, from 1
    int tries = 0;                   // tries allowed in all
    QString reason;                  // why it failed
    std::chrono::milliseconds wait {0}; // the pause before the next try
};

// How often a request that failed for a passing reason is sent again, and how
// long to wait in between: 1 s, then twice as long each time but never more
// than 30 s, or what the server's Retry-After asks for up to a minute. However
// many tries are allowed, no single wait is longer.
//
// By default a server that answers (a 503, a reset, a body cut short) gets 6
// tries, which finished every seeded run through ordinary trouble where 3
// finished about one in three; no connection or no answer in time gets 3, so
// that a site that is not there is known after 1 + 2 s.
struct RetryPolicy {
    static constexpr int DefaultTries = 6;
    static constexpr int DefaultConnectTries = 3;
    static constexpr std::chrono::seconds LongestServerWait {60};
    static constexpr std::chrono::seconds LongestWait {30};

    int tries = DefaultTries;                  // tries of one request in all; 1: no retry
    int connectTries = DefaultConnectTries;    // of those, when it found no connection or no answer in time
    std::chrono::milliseconds firstWait {1000}; // before the second try

    // The hosts found gone, shared by every copy of this policy (the lanes of
    // a run); none: each request has its tries whatever came before.
    std::shared_ptr<UnreachableHosts> unreachable;
    bool hostGone = false; // this request's host was found gone: one try (forRequest)

    // The default waits, or SORVANE_RETRY_WAIT_MS's first wait (tests shorten
    // it), with a fresh record of hosts found gone. withTries: that many tries
    // for every passing failure (--tries); byDefault: the default tries above.
    static RetryPolicy withTries(int tries);
    static RetryPolicy byDefault();

    // The tries a request may have that failed so.
    int triesAfter(const HttpAnswer& answer) const;

    // The policy of one request to url: one try and no wait while its host is
    // known to be gone, else this one.
    RetryPolicy forRequest(const HttpRequest& request) const;
    // After a request's last try: a connection failure or a time-out that used
    // every try marks its host gone; any answer marks it reachable again.
    void noteLastTry(const HttpRequest& request, const HttpAnswer& answer, int attempts) const;

    struct Decision {
        bool retry = false;
        std::chrono::milliseconds wait {0};
        QString note; // why there is no further try, for the reason; empty when the failure is not transient
    };
    // What follows try attempt (from 1) that ended with answer.
    Decision afterFailure(int attempt, const HttpAnswer& answer) const
    {
        return afterFailure(attempt, answer, answer.isTransient());
    }
    // The same where the caller knows better whether the failure may pass
    // (a resumed part that did not fit: the next try asks for the whole body).
    Decision afterFailure(int attempt, const HttpAnswer& answer, bool passing) const;
};

// The steps of a request's tries that its caller takes over; each may be left out.
struct RetrySteps {
    BodySink* body = nullptr; // where a GET's body goes; none: a text GET (or a HEAD)
    // A failed try that decides the request by itself (a 304 for a current
    // copy, a body declined, the redirect at the limit): no further try.
    std::function<bool(const HttpAnswer& answer)> settles;
    // Whether a failed try may pass; none: answer.isTransient().
    std::function<bool(const HttpAnswer& answer)> passing;
    // The resume step, after the wait and before the next try: it may change
    // the request (go on from the bytes held, or ask for the whole body again).
    std::function<void(HttpRequest& request, const HttpAnswer& failed)> resume;
};

// The one retry loop of every request (pages, HEADs, GETs of archives): sends
// request until it succeeds, fails for good, is settled by steps.settles or
// runs out of tries, pausing through the client (so that abort() ends a wait
// at once, the answer then failing as Cancelled). The answer is the last one;
// a failure after retries names the number of tries in its message. notes,
// when given, receives every try that was tried again. request is the one
// sent last, as steps.resume left it.
HttpAnswer fetchWithRetries(HttpClient& client, HttpRequest& request, const RetryPolicy& policy,
                            std::vector<TryNote>* notes, const RetrySteps& steps);
// The same for a request that is sent as it is every time (HEADs, pages).
HttpAnswer fetchWithRetries(HttpClient& client, const HttpRequest& request, const RetryPolicy& policy,
                            std::vector<TryNote>* notes = nullptr);

// The message of a failure that has run out of tries or was not let wait.
void noteGivingUp(HttpAnswer& answer, const RetryPolicy::Decision& decision);

} // namespace sorvane
