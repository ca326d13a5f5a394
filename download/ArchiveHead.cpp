#include "download/ArchiveHead.h"

#include "net/HttpClient.h"
#include "net/HttpStatus.h"
#include "net/HttpTarget.h"

namespace sorvane {

namespace {

// A server that answers HEAD so does not take it: its rows use a conditional GET instead.
bool refusesHead(const HttpAnswer& answer)
{
    return answer.failedWith(HttpFailure::Kind::Status)
        && (answer.status == HttpStatus::NotImplemented || answer.status == HttpStatus::MethodNotAllowed);
}

bool endsAtRedirectLimit(const HttpAnswer& answer)
{
    return answer.failedWith(HttpFailure::Kind::RedirectLimit);
}

bool isCancelled(const std::atomic<bool>* cancelled)
{
    return cancelled != nullptr && cancelled->load();
}

// The HEAD's 302 retry: its Location, read against the URL that answered
// 302, is asked once more (never from https down to http). false when that
// fails too: r then holds the reason, which ends the run unless cancelled.
bool askAgainAt302Location(HttpClient& client, const HttpAnswer& found, const RetryPolicy& retry,
                           const std::atomic<bool>* cancelled, ArchiveHead& r, HttpAnswer& answer)
{
    HttpRequest again = HttpRequest::head(found.location, HttpRequest::Redirects::Follow);
    again.base = found.url;
    again.stop = cancelled;
    try {
        // A target that may not be asked for fails as a redirect that cannot be followed.
        r.cause = RowFailureCause::of(RowFailure::Http);
        r.cause.httpKind = HttpFailure::Kind::Redirect;
        r.cause.httpStatus = found.status;
        HttpTarget::refuseDowngrade(found.url, HttpTarget::resolve(found.location, &found.url));
        answer = fetchWithRetries(client, again, retry, &r.retries);
        if (!answer.ok() && !endsAtRedirectLimit(answer)) {
            r.cause = RowFailureCause::of(answer);
            throw HttpError(answer.reason().toStdString());
        }
        r.cause = {};
        return true;
    } catch (const HttpError& e) {
        r.reason = QString::fromUtf8(e.what());
        if (!isCancelled(cancelled))
            r.runEnding = r.reason;
        return false;
    }
}

} // namespace

bool asksAgainAt302(const HttpAnswer& answer)
{
    return !answer.ok() && answer.status == RedirectRetryStatus && !answer.location.trimmed().isEmpty()
        && !endsAtRedirectLimit(answer);
}

ArchiveHead headArchive(HttpClient& client, const QString& url, const RetryPolicy& retry, const std::atomic<bool>* cancelled)
{
    ArchiveHead r;
    HttpRequest head = HttpRequest::head(url, HttpRequest::Redirects::Follow);
    head.stop = cancelled;
    HttpAnswer answer = fetchWithRetries(client, head, retry, &r.retries);
    if (!answer.ok() && answer.failedWith(HttpFailure::Kind::Status) && HttpStatus::isRedirect(answer.status)
        && answer.location.trimmed().isEmpty()) {
        // A redirect without a target says nothing of the file; asked again, the
        // empty Location would name the folder.
        r.reason = answer.reason() + QStringLiteral(": a redirect without a Location");
        r.cause = RowFailureCause::of(RowFailure::RedirectWithoutLocation);
        r.cause.httpStatus = answer.status;
        return r;
    }
    if (asksAgainAt302(answer) && !isCancelled(cancelled)) {
        const HttpAnswer found = answer;
        if (!askAgainAt302Location(client, found, retry, cancelled, r, answer))
            return r;
    }
    if (endsAtRedirectLimit(answer)) {
        // The redirect at the limit describes no file.
        r.reason = QStringLiteral("HTTP %1 after too many redirects, last to %2").arg(answer.status).arg(answer.location);
        r.cause = RowFailureCause::of(answer);
        return r;
    }
    if (!answer.ok()) {
        r.reason = answer.reason();
        r.cause = RowFailureCause::of(answer);
        r.refused = refusesHead(answer);
        return r;
    }
    r.ok = true;
    r.finalUrl = answer.url.uri();
    r.size = answer.contentLength;
    r.lastModified = answer.lastModified;
    r.acceptsRanges = answer.acceptsRanges;
    r.etag = answer.etag;
    return r;
}

ArchiveHead headOrConditionalGet(HttpClient& client, const QString& url, bool sendHead, const RetryPolicy& retry,
                                 const std::atomic<bool>* cancelled)
{
    ArchiveHead r;
    if (sendHead)
        r = headArchive(client, url, retry, cancelled);
    if (!sendHead || r.refused) {
        r.ok = true;
        r.conditional = true;
        r.finalUrl = url;
    }
    return r;
}

} // namespace sorvane
