#include "download/ArchiveTransfer.h"

#include "download/ArchiveHead.h"
#include "download/LocalFiles.h"
#include "download/PartFile.h"
#include "download/ResumePlan.h"
#include "download/RowJudgement.h"
#include "net/FileStream.h"
#include "net/HttpClient.h"
#include "net/HttpDate.h"
#include "net/HttpStatus.h"

#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

namespace sorvane {

namespace {

// A 206 holds the rest of a resumed body; its Content-Range gives the whole length.
constexpr int PartialContentStatus = HttpStatus::PartialContent;
// A 200 brings the whole body, starting the part file over.
constexpr int WholeBodyStatus = HttpStatus::Ok;
// The answer to a conditional GET of a copy that is current.
constexpr int NotModifiedStatus = HttpStatus::NotModified;

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

RowOutcome failed(RowFailureCause cause, const QString& reason, std::vector<TryNote> retries = {})
{
    RowOutcome outcome;
    outcome.result = RowResult::Failed;
    outcome.reason = reason;
    outcome.cause = cause;
    outcome.retries = std::move(retries);
    return outcome;
}

RowOutcome failed(RowFailure failure, const QString& reason, std::vector<TryNote> retries = {})
{
    return failed(RowFailureCause::of(failure), reason, std::move(retries));
}

RowOutcome succeeded(RowResult result, std::int64_t bytes)
{
    RowOutcome outcome;
    outcome.result = result;
    outcome.bytes = bytes;
    return outcome;
}

RowOutcome fetch(HttpClient& client, const TransferRequest& request, TransferFindings& findings)
{
    // The file system's work runs aside where the client has a loop: the
    // other rows' transfers go on meanwhile.
    RowJudgement::LocalCopy copy;
    std::optional<RowRefusal> refusedCopy;
    client.runAside([&] { refusedCopy = RowJudgement::findLocalCopy(request.localPath, request.saveRoot, copy); });
    if (const auto& refused = refusedCopy)
        return failed(refused->cause, refused->reason);
    const std::string& native = copy.native;
    const std::optional<LocalFiles::ArchiveFolder>& folder = copy.folder;
    const QString shownPath = copy.shownPath();
    const bool haveCopy = copy.isFile;
    if (!request.conditional && RowJudgement::isCurrent(copy, request.announcedSize, request.lastModified))
        return succeeded(RowResult::UpToDate, 0);
    // A read-only copy is refused here only with a HEAD; without one the GET's answer decides first.
    if (const auto refused = RowJudgement::refuseReplacing(copy); refused && (!request.conditional || !haveCopy))
        return failed(refused->cause, refused->reason);

    std::optional<PartFile> part;
    // A conditional GET of a copy makes its part file only once a body is
    // wanted: a current copy costs no file.
    const bool askFirst = request.conditional && haveCopy;
    try {
        if (folder && askFirst)
            part.emplace(folder->folder.get(), folder->name, native, PartFile::Deferred::Yes);
        else if (folder)
            client.runAside([&] { part.emplace(folder->folder.get(), folder->name, native); });
        else
            client.runAside([&] { part.emplace(native); });
    } catch (const FileError& e) {
        return failed(RowFailure::CannotCreate, QStringLiteral("cannot create a file in the folder: ") + text(e.what()));
    }

    // The client judges the body by the GET's Content-Length, else by the HEAD's.
    HttpRequest get = HttpRequest::get(request.url, HttpRequest::Redirects::Follow);
    get.expectedLength = request.announcedSize;
    get.stop = request.stop;
    if (request.onBodyBegin) {
        // Without a HEAD the GET's own length is the size (a resumed body's rest after the bytes held).
        FileStream& stream = part->stream();
        get.onBodyBegin = [&request, &stream](std::int64_t length) {
            request.onBodyBegin(request.announcedSize >= 0 ? request.announcedSize
                                : length > 0               ? stream.position() + length
                                                           : -1);
        };
    }
    if (request.onBodyProgress) {
        // A resumed body counts from the bytes it already had.
        FileStream& stream = part->stream();
        get.onBodyProgress = [&request, &stream](std::int64_t) { request.onBodyProgress(stream.position()); };
    }
    // Without a HEAD the GET's answer decides: nothing of its body is read
    // when the copy is as new and as long, or may not be replaced.
    enum class Declined { No, Current, ReadOnly, NoFile } declined = Declined::No;
    QString noFile; // why the part file of a wanted body could not be made
    if (askFirst) {
        get.ifModifiedSince = std::chrono::sys_seconds(std::chrono::seconds(copy.info.st_mtim.tv_sec));
        get.acceptBody = [&copy, &declined, &noFile, &part](const HttpAnswer& offered) {
            // The same rule as after a HEAD, held to the GET's own date and length.
            if (RowJudgement::isCurrent(copy, offered.contentLength, offered.lastModified))
                declined = Declined::Current;
            else if (copy.readOnly)
                declined = Declined::ReadOnly;
            if (declined == Declined::No) {
                try {
                    part->create();
                } catch (const FileError& e) {
                    noFile = text(e.what());
                    declined = Declined::NoFile;
                }
            }
            return declined == Declined::No;
        };
    }
    // What the part file holds is of the version the HEAD named, until a whole body begins anew.
    ResumeState held;
    held.acceptsRanges = request.acceptsRanges;
    held.version = versionOf(request.etag, request.lastModified);
    held.total = request.announcedSize;
    const auto wholeIfModifiedSince = get.ifModifiedSince;
    const auto wholeAcceptBody = get.acceptBody;
    std::vector<TryNote> retries;
    bool spoiled = false; // the last try brought a part that does not fit the bytes held
    RetrySteps steps;
    steps.body = &part->stream();
    // Without a HEAD the first answer about the copy decides by itself: current, or not to be replaced.
    const auto askedOfTheCopy = [&] { return request.conditional && haveCopy && get.rangeFrom < 0; };
    steps.settles = [&](const HttpAnswer& answer) {
        if (askedOfTheCopy() && (answer.status == NotModifiedStatus || declined != Declined::No))
            return true;
        return answer.failedWith(HttpFailure::Kind::RedirectLimit);
    };
    steps.passing = [&](const HttpAnswer& answer) {
        // A part that does not fit the bytes held fails this try only; they are thrown away.
        spoiled = get.rangeFrom >= 0 && answer.status == PartialContentStatus && answer.failedWith(HttpFailure::Kind::Body);
        return spoiled || answer.isTransient();
    };
    steps.resume = [&](HttpRequest& next, const HttpAnswer& failed) {
        if (failed.status == WholeBodyStatus) {
            // A whole body began: the bytes held are this answer's version, of its length.
            held.acceptsRanges = request.acceptsRanges || failed.acceptsRanges;
            held.version = versionOf(failed.etag, failed.lastModified);
            held.total = failed.contentLength >= 0 ? failed.contentLength : request.announcedSize;
        }
        held.have = part->created() ? part->stream().size() : 0;
        held.spoiled = spoiled;
        const ResumePlan plan = planResume(held);
        if (plan.resume) {
            // The rest only: no condition on the copy's date, whose answer was already "changed".
            next.rangeFrom = plan.from;
            next.ifRange = plan.ifRange;
            next.expectedLength = held.total;
            next.ifModifiedSince.reset();
            next.acceptBody = nullptr;
        } else {
            if (part->created())
                part->stream().restart();
            next.rangeFrom = -1;
            next.ifRange.clear();
            next.expectedLength = request.announcedSize;
            next.ifModifiedSince = wholeIfModifiedSince;
            next.acceptBody = wholeAcceptBody;
        }
    };
    const HttpAnswer answer = fetchWithRetries(client, get, request.retry, &retries, steps);

    if (!answer.ok()) {
        if (askedOfTheCopy()) {
            if (answer.status == NotModifiedStatus || declined == Declined::Current) {
                findings.conditionHonoured = answer.status == NotModifiedStatus;
                findings.conditionIgnored = answer.status != NotModifiedStatus;
                RowOutcome current = succeeded(RowResult::UpToDate, 0);
                current.serverDate = answer.lastModified;
                current.serverSize = answer.contentLength;
                current.retries = std::move(retries);
                current.url = answer.url.uri(); // without a HEAD, the GET's own redirects lead here
                return current;
            }
            if (declined == Declined::NoFile)
                return failed(RowFailure::CannotCreate, QStringLiteral("cannot create a file in the folder: ") + noFile, retries);
            if (declined == Declined::ReadOnly)
                return failed(RowFailure::ReadOnlyCopy, QStringLiteral("the local copy is read-only: ") + shownPath, retries);
        }
        if (answer.failedWith(HttpFailure::Kind::RedirectLimit))
            return failed(RowFailureCause::of(answer), QStringLiteral("the server answered %1 instead of the file").arg(answer.status), retries);
        if (answer.failedWith(HttpFailure::Kind::Cancelled))
            return failed(RowFailure::Cancelled, answer.reason(), retries);
        if (HttpStatus::isRedirect(answer.status) && answer.failedWith(HttpFailure::Kind::Status)
            && answer.location.trimmed().isEmpty()) {
            // A redirect without a target says nothing of the file.
            RowFailureCause cause = RowFailureCause::of(RowFailure::RedirectWithoutLocation);
            cause.httpStatus = answer.status;
            return failed(cause, answer.reason() + QStringLiteral(": a redirect without a Location"), retries);
        }
        if (asksAgainAt302(answer)) {
            findings.failedAfter302 = true;
            findings.location = answer.location;
            findings.answeredBy = answer.url.uri();
        }
        return failed(RowFailureCause::of(answer), answer.reason(), retries);
    }

    try {
        const std::int64_t received = part->stream().size();
        // The stamp and the length describe the bytes received: the GET's own
        // values first (the file may have changed since the HEAD), else the HEAD's.
        auto serverDate = answer.lastModified;
        std::int64_t serverSize = answer.status == PartialContentStatus ? answer.rangeLength : answer.contentLength;
        if (!request.conditional) {
            if (!serverDate)
                serverDate = request.lastModified;
            if (serverSize < 0)
                serverSize = request.announcedSize;
        }
        client.runAside([&] {
            if (folder)
                LocalFiles::checkStillBeneath(*folder); // no link swapped in during the body
            part->commit(LocalFiles::timespecOf(LocalFiles::stampFor(serverDate)));
        });
        RowOutcome outcome = succeeded(RowResult::Fetched, received);
        outcome.serverDate = serverDate;
        outcome.serverSize = serverSize;
        outcome.retries = std::move(retries);
        if (request.conditional)
            outcome.url = answer.url.uri();
        return outcome;
    } catch (const LinkLeadsOutError& e) {
        return failed(RowFailure::LinkLeadsOut, text(e.what()));
    } catch (const PathError& e) {
        return failed(RowFailure::PathRefused, text(e.what()));
    } catch (const std::exception& e) {
        return failed(RowFailure::Local, text(e.what()));
    }
}

} // namespace

RowOutcome transferArchive(HttpClient& client, const TransferRequest& request)
{
    TransferFindings findings;
    return transferArchive(client, request, findings);
}

RowOutcome transferArchive(HttpClient& client, const TransferRequest& request, TransferFindings& findings)
{
    RowOutcome outcome;
    try {
        outcome = fetch(client, request, findings);
    } catch (const std::exception& e) {
        outcome = failed(RowFailure::Unexpected, text(e.what()));
    } catch (...) {
        outcome = failed(RowFailure::Unexpected, QStringLiteral("unexpected failure"));
    }
    // A connection the server keeps serves the next row too; after a failed
    // or cancelled transfer it is closed, since its state is unknown.
    if (outcome.result == RowResult::Failed && client.hasOpenConnection())
        client.closeConnection();
    if (outcome.url.isEmpty())
        outcome.url = request.url;
    outcome.localPath = request.localPath;
    if (!request.conditional && outcome.result != RowResult::Fetched) {
        outcome.serverSize = request.announcedSize;
        outcome.serverDate = request.lastModified;
    }
    return outcome;
}

} // namespace sorvane
