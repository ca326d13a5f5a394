#include "download/RunEngine.h"

#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "download/ArchiveTransfer.h"
#include "download/LocalFiles.h"
#include "net/HttpClient.h"
#include "net/HttpTarget.h"

#include <functional>
#include <optional>
#include <utility>

namespace sorvane {

namespace {

constexpr int RedirectRetryStatus = 302;

QString fromUtf8(const char* s)
{
    return QString::fromUtf8(s);
}

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// The client's progress hooks point at the host for the length of a run.
class ProgressHooks {
public:
    ProgressHooks(HttpClient& client, std::function<void(std::int64_t)> begin, std::function<void(std::int64_t)> work)
        : client_(client), savedBegin_(std::move(client.OnWorkBegin)), savedWork_(std::move(client.OnWork))
    {
        client_.OnWorkBegin = std::move(begin);
        client_.OnWork = std::move(work);
    }
    ~ProgressHooks()
    {
        client_.OnWorkBegin = std::move(savedBegin_);
        client_.OnWork = std::move(savedWork_);
    }
    ProgressHooks(const ProgressHooks&) = delete;
    ProgressHooks& operator=(const ProgressHooks&) = delete;

private:
    HttpClient& client_;
    std::function<void(std::int64_t)> savedBegin_;
    std::function<void(std::int64_t)> savedWork_;
};

// An error that ends the whole run (the retry after a 302 failed).
struct RunEndingError {
    QString message;
};

} // namespace

QString RunResult::summaryText() const
{
    if (cancelled)
        return currentEntry + QStringLiteral("\r\n") + fromUtf8("でダウンロードを中止しました");
    return fromUtf8("ダウンロードが終了しました");
}

struct RunEngine::HeadResult {
    bool ok = false;
    QString reason;
    std::optional<QString> runEnding;
    QString finalUrl;
    std::int64_t size = -1;
    double lastModified = 0;
};

RunEngine::RunEngine(HttpClient& client, const SiteLayout& site, RunHost& host, JobRunner& jobs)
    : client_(client), site_(site), host_(host), jobs_(jobs)
{
}

// Runs on the worker, inside the row's job.
RunEngine::HeadResult RunEngine::head(const QString& url)
{
    HeadResult r;
    try {
        client_.SetHandleRedirects(true);
        try {
            client_.Head(url);
            r.ok = true;
        } catch (const std::exception& e) {
            r.reason = QString::fromUtf8(e.what());
            if (!cancelled_ && client_.ResponseCode() == RedirectRetryStatus) {
                try {
                    const QString location = client_.Response().Location;
                    HttpTarget::refuseDowngrade(client_.URL(), HttpTarget::resolve(location, &client_.URL()));
                    client_.Head(location);
                    r.ok = true;
                } catch (const std::exception& retry) {
                    if (!cancelled_)
                        r.runEnding = QString::fromUtf8(retry.what());
                    r.reason = QString::fromUtf8(retry.what());
                }
            }
        }
        if (r.ok) {
            const HttpResponse& answer = client_.Response();
            if (!isSuccess(answer.ResponseCode)) {
                // The redirect at the limit comes back as an answer: it describes no file.
                r.ok = false;
                r.reason = QStringLiteral("HTTP %1 after too many redirects, last to %2")
                               .arg(answer.ResponseCode)
                               .arg(answer.Location);
            } else {
                r.finalUrl = client_.URL().uri();
                r.size = answer.ContentLength;
                r.lastModified = answer.LastModified;
            }
        }
    } catch (const std::exception& e) {
        r.ok = false;
        r.reason = QString::fromUtf8(e.what());
    } catch (...) {
        r.ok = false;
        r.reason = QStringLiteral("unexpected failure");
    }
    return r;
}

RunResult RunEngine::run()
{
    running_ = true;
    cancelled_ = false;
    struct NotRunning {
        std::atomic<bool>& flag;
        ~NotRunning() { flag = false; }
    } notRunning {running_};

    RunResult result;
    for (int i = 0; i < host_.rowCount(); ++i)
        result.total += host_.rowChecked(i) ? 1 : 0;
    host_.showFileProgress(0, result.total);

    const QString saveRoot = SiteLayout::saveRoot(host_.saveFolderText());
    for (const QString& folder : SiteLayout::localFolders())
        LocalFiles::makeFolders(saveRoot + folder); // a folder that cannot be made shows at its rows

    try {
        const int rows = host_.rowCount();
        for (int i = 0; i < rows && i < host_.rowCount() && !cancelled_; ++i) {
            if (!host_.claimRow(i))
                continue;
            processRow(i, result);
            if (cancelled_)
                break;
        }
    } catch (const RunEndingError& e) {
        client_.Disconnect();
        result.error = e.message;
        return result;
    }

    // The connection kept across rows ends with the run.
    client_.Disconnect();
    result.cancelled = cancelled_;
    if (result.cancelled) {
        host_.showStatus(QStringLiteral("%1 / %2 ").arg(result.processed + 1).arg(result.total)
                         + fromUtf8("番目でダウンロード中止"));
    } else {
        host_.showStatus(QStringLiteral("%1 ").arg(result.total) + fromUtf8("個中 ")
                         + QStringLiteral("%1 ").arg(result.processed) + fromUtf8("番目のダウンロード終了"));
    }
    return result;
}

void RunEngine::processRow(int row, RunResult& result)
{
    host_.showStatus(QStringLiteral("%1 ").arg(result.total) + fromUtf8("個中 ")
                     + QStringLiteral("%1 ").arg(result.processed + 1) + fromUtf8("番目をダウンロード処理中"));
    const QString entry = host_.rowText(row);
    result.currentEntry = entry;
    host_.selectRow(row);

    RowOutcome outcome;
    outcome.row = row;
    outcome.entry = entry;
    inputs_.sourceUrl = site_.downloadUrl(entry);
    outcome.url = inputs_.sourceUrl;
    host_.showBytes(0);

    bool succeeded = false;
    // An entry comes from the site's pages: one that would leave the save
    // folder is never requested and never written; it fails like a HEAD.
    if (!LocalFiles::entryStaysInside(entry)) {
        outcome.reason = QStringLiteral("the entry leaves the save folder");
    } else {
        // The HEAD and the transfer it leads to are one job: one hand-over to
        // the worker per row. The save folder is read first, on this thread;
        // it cannot change while a run is on.
        const QString saveFolder = host_.saveFolderText();
        const QString requested = inputs_.sourceUrl;
        HeadResult h;
        TransferRequest request;
        std::optional<TransferOutcome> transfer; // none when the HEAD failed or Cancel came after it
        jobInFlight_ = true;
        jobs_.run([&] {
            h = head(requested);
            if (!h.ok || h.runEnding || cancelled_)
                return;
            request = {h.finalUrl, SiteLayout::localPath(saveFolder, entry), h.size, h.lastModified};
            // Set and restored on the worker thread: jobs never overlap, so no
            // other request uses the hooks meanwhile.
            const ProgressHooks hooks(
                client_, [this, &request](std::int64_t) { host_.beginBytes(request.announcedSize); },
                [this](std::int64_t received) { host_.showBytes(received); });
            transfer = transferArchive(client_, request);
        });
        jobInFlight_ = false;
        if (h.runEnding)
            throw RunEndingError {*h.runEnding};
        outcome.reason = h.reason;
        if (transfer) {
            inputs_.sourceUrl = h.finalUrl;
            inputs_.localPath = request.localPath;
            inputs_.size = h.size;
            inputs_.lastModified = h.lastModified;
            outcome.url = h.finalUrl;
            outcome.localPath = inputs_.localPath;
            outcome.serverSize = h.size;
            outcome.serverDate = h.lastModified;
            outcome.bytes = transfer->bytes;
            outcome.reason = transfer->reason;
            switch (transfer->result) {
            case TransferResult::Fetched:
                outcome.result = RowResult::Fetched;
                succeeded = true;
                break;
            case TransferResult::UpToDate:
                outcome.result = RowResult::UpToDate;
                succeeded = true;
                break;
            case TransferResult::Failed:
                outcome.result = RowResult::Failed;
                break;
            }
        }
    }

    if (succeeded) {
        if (outcome.result == RowResult::Fetched) {
            ++result.fetched;
            result.fetchedBytes += outcome.bytes;
        } else {
            ++result.upToDate;
        }
    } else {
        outcome.result = RowResult::Failed;
        ++result.failed;
        if (cancelled_)
            outcome.reason = QStringLiteral("cancelled");
    }

    if (cancelled_) {
        host_.rowFinished(outcome); // a stopped row gets no question and is not counted
        return;
    }
    if (!succeeded) {
        const AfterFailure answer = host_.askAfterFailure(outcome);
        host_.rowFinished(outcome);
        if (answer == AfterFailure::Stop) {
            cancelled_ = true;
            return;
        }
    } else {
        host_.rowFinished(outcome);
    }
    ++result.processed;
    host_.showFileProgress(result.processed, result.total);
}

void RunEngine::abortTransfer()
{
    cancelled_ = true;
    client_.Disconnect();
}

void RunEngine::requestCancel()
{
    if (client_.Connected() || jobInFlight_)
        abortTransfer();
}

void RunEngine::stop()
{
    if (running_ || client_.Connected())
        abortTransfer();
}

} // namespace sorvane
