#include "cli/DryRun.h"

#include "catalogue/SiteLayout.h"
#include "core/Text.h"
#include "download/LocalFiles.h"
#include "net/HttpClient.h"
#include "net/HttpTarget.h"

#include <sys/stat.h>

#include <utility>

namespace sorvane {

namespace {

// As the run reads a HEAD's answer.
constexpr int RedirectRetryStatus = 302;
constexpr int HeadNotImplementedStatus = 501;
constexpr int HeadNotAllowedStatus = 405;
constexpr int RedirectFirstStatus = 300;
constexpr int RedirectLastStatus = 399;
constexpr int NotModifiedStatus = 304;

// scheme://host:port of an absolute URL.
QString authorityOf(const QString& url)
{
    try {
        const HttpUrl parts = HttpTarget::resolve(url, nullptr);
        return parts.protocol + QStringLiteral("://") + parts.host + QLatin1Char(':') + QString::number(parts.port);
    } catch (const HttpError&) {
        return url;
    }
}

const QString NoHeadNote = QStringLiteral("the server takes no HEAD: a conditional GET would decide");

} // namespace

DryRun::DryRun(HttpClient& client, const SiteLayout& site, const RetryPolicy& retry, QString saveFolder)
    : client_(client), site_(site), retry_(retry), saveFolder_(std::move(saveFolder))
{
}

RowOutcome DryRun::probe(int row, const QString& entry)
{
    RowOutcome outcome;
    outcome.row = row;
    outcome.entry = entry;
    outcome.url = site_.downloadUrl(entry);
    outcome.result = RowResult::Failed;
    if (!LocalFiles::entryStaysInside(entry)) {
        outcome.reason = QStringLiteral("the entry leaves the save folder");
        return outcome;
    }
    if (text::hasControl(entry)) {
        outcome.reason = QStringLiteral("the entry holds a control character");
        return outcome;
    }

    if (!headRefusedBy_.isEmpty() && headRefusedBy_.contains(authorityOf(outcome.url))) {
        outcome.localPath = SiteLayout::localPath(saveFolder_, entry);
        outcome.result = RowResult::Fetched;
        outcome.reason = NoHeadNote;
        return outcome;
    }
    HttpAnswer answer = fetchWithRetries(client_, HttpRequest::head(outcome.url, HttpRequest::Redirects::Follow), retry_,
                                         &outcome.retries);
    const bool redirected = !answer.ok() && answer.failedWith(HttpFailure::Kind::Status)
        && answer.status >= RedirectFirstStatus && answer.status <= RedirectLastStatus && answer.status != NotModifiedStatus;
    if (redirected && answer.location.trimmed().isEmpty()) {
        outcome.reason = answer.reason() + QStringLiteral(": a redirect without a Location");
        return outcome;
    }
    const bool atLimit = answer.failedWith(HttpFailure::Kind::RedirectLimit);
    if (!answer.ok() && !atLimit && answer.status == RedirectRetryStatus) {
        HttpRequest retry = HttpRequest::head(answer.location, HttpRequest::Redirects::Follow);
        retry.base = answer.url;
        try {
            HttpTarget::refuseDowngrade(answer.url, HttpTarget::resolve(answer.location, &answer.url));
        } catch (const HttpError& e) {
            outcome.reason = QString::fromUtf8(e.what());
            return outcome;
        }
        answer = fetchWithRetries(client_, retry, retry_, &outcome.retries);
    }
    if (answer.failedWith(HttpFailure::Kind::RedirectLimit)) {
        outcome.reason = QStringLiteral("HTTP %1 after too many redirects, last to %2").arg(answer.status).arg(answer.location);
        return outcome;
    }
    outcome.localPath = SiteLayout::localPath(saveFolder_, entry);
    if (!answer.ok()) {
        const bool refused = answer.failedWith(HttpFailure::Kind::Status)
            && (answer.status == HeadNotImplementedStatus || answer.status == HeadNotAllowedStatus);
        if (!refused) {
            outcome.localPath.clear();
            outcome.reason = answer.reason();
            return outcome;
        }
        // The run would ask with a conditional GET, which only the server can answer.
        headRefusedBy_.insert(authorityOf(outcome.url));
        outcome.result = RowResult::Fetched;
        outcome.reason = NoHeadNote;
        return outcome;
    }
    outcome.url = answer.url.uri();
    outcome.serverSize = answer.contentLength;
    outcome.serverDate = answer.lastModified;

    const std::string native = LocalFiles::toNativePath(outcome.localPath);
    struct stat info {};
    if (native.empty() || ::stat(native.c_str(), &info) != 0) {
        outcome.result = RowResult::Fetched; // no copy yet
        return outcome;
    }
    if (!S_ISREG(info.st_mode)) {
        outcome.reason = QStringLiteral("a folder or other non-file is in the way: ") + QString::fromStdString(native);
        return outcome;
    }
    const bool sameSize = answer.contentLength < 0 || info.st_size == answer.contentLength;
    if (sameSize && LocalFiles::isCurrent(info.st_mtim, answer.lastModified)) {
        outcome.result = RowResult::UpToDate;
        return outcome;
    }
    if ((info.st_mode & 0222) == 0) {
        outcome.reason = QStringLiteral("the local copy is read-only: ") + QString::fromStdString(native);
        return outcome;
    }
    outcome.result = RowResult::Fetched;
    return outcome;
}

} // namespace sorvane
