// sorvane-mirror: the mirror without a window, for schedules and scripts.

#include "catalogue/CatalogueRefresh.h"
#include "catalogue/SiteLayout.h"
#include "cli/ConsoleHost.h"
#include "cli/JsonReport.h"
#include "cli/MirrorOptions.h"
#include "cli/ParallelRun.h"
#include "core/JobRunner.h"
#include "core/Text.h"
#include "download/DryRun.h"
#include "download/FolderLock.h"
#include "download/LocalFiles.h"
#include "download/RunEngine.h"
#include "download/RunLog.h"
#include "download/SaveFolder.h"
#include "net/HttpClient.h"
#include "net/UnreachableHosts.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <functional>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace sorvane;

namespace {

enum ExitStatus {
    AllDone = 0,
    SomeFailed = 1,     // an archive failed, the catalogue was partial, or the run stopped early
    UsageError = 2,     // also a save folder that cannot be used
    Unreachable = 3,    // no page of the catalogue was read
    FolderInUse = 4,    // another run holds the save folder
    SignalBase = 128,
};

void printText(std::FILE* to, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

void printBytes(std::FILE* to, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

// A message may hold what a site sent (a URL, a reason, an entry): its control
// characters are shown escaped, and it is joined by concatenation, not arg().
void fail(const QString& message)
{
    printText(stderr, QStringLiteral("sorvane-mirror: ") + text::escapeControls(message) + QLatin1Char('\n'));
}

// The settings file of the window program, found as the window finds it:
// sorvane.ini beside this executable, else in the user's config folder.
QString windowSettingsPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const QString folder = error ? QDir::currentPath() : QString::fromStdString(self.parent_path().string());
    return AppSettings::locate(folder + QStringLiteral("/sorvane.ini"));
}

// One run per save folder: the lock on it, or the exit status that ends this
// run. With wait, another run's lock holds this one up until it ends.
std::optional<int> lockSaveFolder(const QString& folderText, bool wait, bool quiet, std::optional<FolderLock>& lock)
{
    const QString root = SiteLayout::saveRoot(folderText);
    lock.emplace(root);
    if (lock->state() == FolderLock::State::HeldElsewhere) {
        const QString busy = QStringLiteral("the save folder '%1' is being mirrored by another run").arg(folderText);
        if (!wait) {
            fail(busy);
            return FolderInUse;
        }
        if (!quiet)
            fail(busy + QStringLiteral("; waiting for it to end"));
        lock.reset();
        lock.emplace(root, FolderLock::Wait::UntilFree);
    }
    if (lock->state() == FolderLock::State::Unusable) {
        fail(QStringLiteral("the save folder '%1' cannot be locked: %2").arg(folderText, lock->problem()));
        return UsageError;
    }
    return std::nullopt;
}

// The end of the summary line for a run that ended before its last row.
QString stoppedAt(const RunResult& result)
{
    if (!result.endedEarly())
        return {};
    return QStringLiteral(", stopped at ") + result.currentEntry + QStringLiteral(", ")
        + QString::number(result.notReached()) + QStringLiteral(" not reached");
}

// How a run that ended before its last row ended, for standard error; empty for a run that went through.
QString endOfRunLine(const RunResult& result, int signal)
{
    const QString where = result.currentEntry + QStringLiteral(", ") + QString::number(result.notReached())
        + QStringLiteral(" not reached");
    if (result.error)
        return QStringLiteral("the run stopped at ") + result.currentEntry + QStringLiteral(": ") + *result.error;
    if (signal != 0)
        return QStringLiteral("the run was stopped by ") + (signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"))
            + QStringLiteral(" at ") + where;
    if (result.cancelled)
        return QStringLiteral("the run stopped at ") + where + QStringLiteral(": it failed and --stop-on-error was given");
    return {};
}

QString summaryLine(const RunResult& result, bool dryRun)
{
    return QStringLiteral("summary: ") + (dryRun ? QStringLiteral("would fetch ") : QStringLiteral("fetched "))
        + QString::number(result.fetched) + QStringLiteral(" (") + QString::number(result.fetchedBytes)
        + QStringLiteral(" bytes), up-to-date ") + QString::number(result.upToDate) + QStringLiteral(", failed ")
        + QString::number(result.failed) + stoppedAt(result);
}

// A dry run's row: what the run would do, in the words of its own lines.
QString dryRunLine(const RowOutcome& outcome)
{
    if (outcome.result != RowResult::Fetched)
        return RunLog::lineFor(outcome);
    QString line = QStringLiteral("would fetch ") + outcome.entry;
    if (outcome.serverSize >= 0)
        line += QLatin1Char(' ') + QString::number(outcome.serverSize);
    if (!outcome.reason.isEmpty())
        line += QStringLiteral(" (") + outcome.reason + QLatin1Char(')');
    return line;
}

// Every row asked about with HEADs only, one at a time; nothing is written.
RunResult dryRun(HttpClient& client, const SiteLayout& site, const RetryPolicy& retry, const QString& saveFolder,
                 const QStringList& rows, const MirrorOptions& options)
{
    DryRun probe(client, site, retry, saveFolder);
    RunResult result;
    result.total = static_cast<std::int32_t>(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const RowOutcome outcome = probe.probe(i, rows.at(i));
        ++result.processed;
        result.currentEntry = outcome.entry;
        result.count(outcome, true);
        if (!options.quiet) {
            for (const QString& retryLine : RunLog::retryLinesFor(outcome))
                printText(stderr, text::escapeControls(retryLine) + QLatin1Char('\n'));
        }
        if (options.json)
            printBytes(stdout, JsonReport::row(outcome, JsonReport::Mode::DryRun));
        else if (!options.quiet || outcome.result == RowResult::Failed)
            printText(stdout, text::escapeControls(dryRunLine(outcome)) + QLatin1Char('\n'));
        if (outcome.result == RowResult::Failed && options.stopOnError) {
            result.cancelled = true;
            break;
        }
    }
    client.closeConnection();
    return result;
}

// SIGINT and SIGTERM act as Cancel: a thread of ours waits for them, so the
// engine is stopped from ordinary code rather than from a signal handler.
class SignalWatch {
public:
    explicit SignalWatch(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal))
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1); // our own wake-up at the end
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set_, &signal) != 0 || signal == SIGUSR1)
                    return;
                received_ = signal;
                onSignal_(signal);
            }
        });
    }
    ~SignalWatch()
    {
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }
    int received() const { return received_; }

private:
    sigset_t set_ {};
    std::function<void(int)> onSignal_;
    std::atomic<int> received_ {0};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    QString error;
    const auto options = parseMirrorOptions(argc, argv, error);
    if (!options) {
        fail(error);
        printText(stderr, QStringLiteral("Try 'sorvane-mirror --help'.\n"));
        return UsageError;
    }
    if (options->help) {
        printText(stdout, mirrorUsage());
        return AllDone;
    }
    if (options->version) {
        printText(stdout, QStringLiteral("sorvane-mirror %1\n").arg(QStringLiteral(SORVANE_VERSION)));
        return AllDone;
    }

    std::atomic<RunEngine*> engine {nullptr};
    std::atomic<ParallelRun*> lanes {nullptr};
    const SignalWatch signalWatch([&](int signal) {
        if (RunEngine* running = engine.load())
            running->stop();
        else if (ParallelRun* parallel = lanes.load())
            parallel->stop();
        else
            std::_Exit(SignalBase + signal); // waiting for the folder or reading the catalogue writes nothing: just go
    });

    const SiteLayout site(options->site);
    HttpClient client;
    InlineJobRunner jobs;

    QString saveFolder;
    std::optional<FolderLock> folderLock;
    if (!options->listOnly) {
        if (options->saveFolder) {
            saveFolder = *options->saveFolder;
        } else {
            const auto settings = AppSettings::load(windowSettingsPath());
            if (!settings) {
                fail(QStringLiteral("no --to FOLDER given and no settings file at %1").arg(windowSettingsPath()));
                return UsageError;
            }
            saveFolder = settings->defaultDir;
        }
    }
    if (options->dryRun && !options->listOnly) {
        // Neither made nor locked: a dry run only reads the copies that are there,
        // and refuses the folders the run would refuse.
        if (const auto problem = SaveFolder::problem(saveFolder, SaveFolder::Check::Predict)) {
            fail(*problem);
            return UsageError;
        }
    } else if (!options->listOnly) {
        if (const auto problem = SaveFolder::problem(saveFolder, SaveFolder::Check::Make)) {
            fail(*problem);
            return UsageError;
        }
        // Taken before the catalogue is read: a run that may not go on asks the site nothing.
        if (const auto status = lockSaveFolder(saveFolder, options->waitForFolder, options->quiet, folderLock))
            return *status;
    }

    QStringList rows;
    RefreshSink sink;
    sink.addRow = [&rows](const QString& entry) { rows << entry; };
    sink.keepResponsive = [] {};
    int pagesRead = 0;
    sink.pageRead = [&pagesRead](const QString&) { ++pagesRead; };
    sink.pageFailed = [](const QString& url, const QString& reason) {
        fail(QStringLiteral("the catalogue page ") + url + QStringLiteral(" could not be read: ") + reason);
    };
    const RetryPolicy retry = options->tries > 0 ? RetryPolicy::withTries(options->tries) : RetryPolicy::byDefault();
    const bool allPages = refreshCatalogue(client, site, jobs, sink, HttpRequest::Redirects::Refuse, retry);
    if (pagesRead == 0) {
        // Not one page: the archives would fail the same way, one after another.
        fail(QStringLiteral("the site %1 could not be reached: no page of its catalogue was read").arg(options->site));
        return Unreachable;
    }

    if (options->listOnly) {
        for (const QString& row : rows) {
            if (options->json)
                printBytes(stdout, JsonReport::entry(row, site.downloadUrl(row)));
            else
                printText(stdout, text::escapeControls(row) + QLatin1Char('\n'));
        }
        return allPages ? AllDone : SomeFailed;
    }

    RunResult result;
    if (options->dryRun) {
        result = dryRun(client, site, retry, saveFolder, rows, *options);
    } else {
        const auto format = options->json ? ConsoleHost::RowFormat::Json : ConsoleHost::RowFormat::Lines;
        ConsoleHost host(rows, saveFolder, options->stopOnError, options->quiet, format, options->jobs);
        if (options->jobs > 1) {
            ParallelRun run(site, host, host, options->jobs, retry);
            run.setRetryFailureEndsRun(options->stopOnError);
            lanes = &run;
            if (signalWatch.received() != 0)
                return SignalBase + signalWatch.received(); // nothing written yet
            result = run.run();
            lanes = nullptr;
        } else {
            RunEngine run(client, site, host, jobs);
            run.setRetryPolicy(retry);
            // A failed archive is skipped: a failed retry after a 302 too, unless --stop-on-error.
            run.setRetryFailureEndsRun(options->stopOnError);
            engine = &run;
            if (signalWatch.received() != 0)
                return SignalBase + signalWatch.received(); // nothing written yet
            result = run.run();
            engine = nullptr;
        }
    }

    if (const QString ended = endOfRunLine(result, signalWatch.received()); !ended.isEmpty())
        fail(ended);
    // A site that went away during the run is named once, not only in every row.
    if (retry.unreachable->contains(UnreachableHosts::authorityOf(site.downloadUrl(QString()))))
        fail(QStringLiteral("the site ") + options->site + QStringLiteral(" could not be reached"));
    const auto mode = options->dryRun ? JsonReport::Mode::DryRun : JsonReport::Mode::Run;
    if (options->json)
        printBytes(stdout, JsonReport::summary(result, mode));
    else if (!options->quiet)
        printText(stdout, text::escapeControls(summaryLine(result, options->dryRun)) + QLatin1Char('\n'));
    if (signalWatch.received() != 0)
        return SignalBase + signalWatch.received();
    const bool everyRow = !result.error && !result.cancelled && result.failed == 0;
    return everyRow && allPages ? AllDone : SomeFailed;
}
