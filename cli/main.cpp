// sorvane-mirror: the mirror without a window, for schedules and scripts.

#include "catalogue/CatalogueRefresh.h"
#include "catalogue/SiteLayout.h"
#include "cli/CommandWords.h"
#include "core/HeapPolicy.h"
#include "cli/ConsoleHost.h"
#include "cli/ConsoleOutput.h"
#include "cli/JsonReport.h"
#include "cli/MirrorOptions.h"
#include "cli/ParallelRun.h"
#include "cli/RunRecord.h"
#include "cli/SignalTarget.h"
#include "cli/SignalWatch.h"
#include "core/JobRunner.h"
#include "core/Text.h"
#include "download/DryRun.h"
#include "download/FolderLock.h"
#include "download/LocalFiles.h"
#include "download/LockHolder.h"
#include "download/RunEngine.h"
#include "download/RunLog.h"
#include "download/SaveFolder.h"
#include "net/HttpClient.h"
#include "net/UnreachableHosts.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// A message may hold what a site sent (a URL, a reason, an entry): its control
// characters are shown escaped, and it is joined by concatenation, not arg().
void fail(const QString& message)
{
    ConsoleOutput::write(stderr, QStringLiteral("sorvane-mirror: ") + Text::escapeControls(message) + QLatin1Char('\n'));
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
// run (with why in problem). With --wait, another run's lock holds this one up
// until it ends, or for --wait=SECONDS at most; the wait is said once, with
// whom it waits for, on standard error and in the record, also with --quiet.
constexpr auto LockPoll = std::chrono::milliseconds(200);

std::optional<int> lockSaveFolder(const QString& folderText, const MirrorOptions& options, RunRecord& record,
                                  std::optional<FolderLock>& lock, QString& problem)
{
    const QString root = SiteLayout::saveRoot(folderText);
    lock.emplace(root);
    if (lock->state() == FolderLock::State::HeldElsewhere) {
        const QString busy = QStringLiteral("the save folder '") + folderText + QStringLiteral("' is being mirrored by another run");
        if (!options.waitForFolder) {
            problem = busy;
            return FolderInUse;
        }
        const auto holder = LockHolder::of(LocalFiles::toNativePath(root));
        QString waiting = busy + QStringLiteral("; waiting for it to end");
        if (options.waitSeconds)
            waiting += QStringLiteral(", at most ") + QString::number(*options.waitSeconds) + QStringLiteral(" s");
        if (holder)
            waiting += QStringLiteral(" (held by ") + holder->describe() + QLatin1Char(')');
        fail(waiting);
        record.note(QStringLiteral("wait ") + waiting);
        if (!options.waitSeconds) {
            lock.reset();
            lock.emplace(root, FolderLock::Wait::UntilFree);
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*options.waitSeconds);
            while (lock->state() == FolderLock::State::HeldElsewhere && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    LockPoll, deadline - std::chrono::steady_clock::now()));
                lock.reset();
                lock.emplace(root);
            }
            if (lock->state() == FolderLock::State::HeldElsewhere) {
                problem = QStringLiteral("the save folder '") + folderText + QStringLiteral("' is still being mirrored by another run after ")
                    + QString::number(*options.waitSeconds) + QStringLiteral(" s");
                return FolderInUse;
            }
        }
    }
    if (lock->state() == FolderLock::State::Unusable) {
        problem = QStringLiteral("the save folder '") + folderText + QStringLiteral("' cannot be locked: ") + lock->problem();
        return UsageError;
    }
    return std::nullopt;
}

// What a --json run that could not start or reach the site prints last: the
// summary object with its error, so a script always gets one.
void printErrorSummary(const QString& error, bool dryRun)
{
    RunResult result;
    result.error = error;
    ConsoleOutput::write(stdout, JsonReport::summary(result, dryRun ? JsonReport::Mode::DryRun : JsonReport::Mode::Run));
}

// Whether the words asked for --json, before the options were understood (a
// usage error still gets its summary object).
bool askedForJson(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == "--json")
            return true;
    }
    return false;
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
        RowOutcome outcome = probe.probe(i, rows.at(i));
        outcome.reason = CommandWords::reason(outcome.reason);
        ++result.processed;
        result.currentEntry = outcome.entry;
        result.count(outcome, true);
        if (!options.quiet) {
            for (const QString& retryLine : RunLog::retryLinesFor(outcome))
                ConsoleOutput::write(stderr, Text::escapeControls(retryLine) + QLatin1Char('\n'));
        }
        if (options.json)
            ConsoleOutput::write(stdout, JsonReport::row(outcome, JsonReport::Mode::DryRun));
        else if (!options.quiet || outcome.result == RowResult::Failed)
            ConsoleOutput::write(stdout, Text::escapeControls(dryRunLine(outcome)) + QLatin1Char('\n'));
        if (outcome.result == RowResult::Failed && options.stopOnError) {
            result.cancelled = true;
            break;
        }
    }
    client.closeConnection();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    HeapPolicy::keepFreedMemoryReturned();
    QString error;
    const auto parsed = parseMirrorOptions(argc, argv, error);
    if (!parsed) {
        fail(error);
        ConsoleOutput::write(stderr, QStringLiteral("Try 'sorvane-mirror --help'.\n"));
        if (askedForJson(argc, argv))
            printErrorSummary(error, false);
        return UsageError;
    }
    if (parsed->help) {
        ConsoleOutput::write(stdout, mirrorUsage());
        return AllDone;
    }
    if (parsed->version) {
        ConsoleOutput::write(stdout, QStringLiteral("sorvane-mirror %1\n").arg(QStringLiteral(SORVANE_VERSION)));
        return AllDone;
    }
    MirrorOptions options = *parsed;
    // A run that cannot go on says why on standard error, and with --json in its summary object.
    const auto stopWith = [&options](int status, const QString& why) {
        fail(why);
        if (options.json)
            printErrorSummary(why, options.dryRun);
        return status;
    };

    // The window's settings: the site (unless --site names one) and the save folder (unless --to does).
    const QString settingsPath = windowSettingsPath();
    const auto settings = AppSettings::load(settingsPath);
    if (!options.siteGiven && settings && !settings->siteUrl.isEmpty()) {
        if (const auto problem = settings->siteUrlProblem(settingsPath))
            return stopWith(UsageError, *problem);
        options.site = settings->siteUrl;
    }
    // Every client of the run reads the minimum speed where it reads the time-outs.
    if (options.minSpeed)
        qputenv(MinSpeedVariable, QByteArray::number(static_cast<qlonglong>(*options.minSpeed)));

    // A run that writes keeps a record in the log; --list and --dry-run write nothing.
    std::optional<RunRecord> record;
    std::atomic<RunRecord*> recordOfRun {nullptr};
    // Waiting for the folder or reading the catalogue writes nothing: a signal
    // then just ends the program, with the record's end line.
    SignalTarget signalTarget([&recordOfRun](int signal) {
        if (RunRecord* running = recordOfRun.load())
            running->endBySignal(SignalBase + signal, signal);
        std::_Exit(SignalBase + signal);
    });
    const SignalWatch signalWatch(signalTarget);

    const SiteLayout site(options.site);
    HttpClient client;
    // The command speaks HTTP/2 to an https server that offers it; the window keeps to HTTP/1.1.
    client.setHttp2OverTls(true);
    InlineJobRunner jobs;

    QString saveFolder;
    std::optional<FolderLock> folderLock;
    if (!options.listOnly) {
        if (options.saveFolder) {
            saveFolder = *options.saveFolder;
        } else {
            if (!settings)
                return stopWith(UsageError, QStringLiteral("no --to FOLDER given and no settings file at ") + settingsPath);
            saveFolder = settings->defaultDir;
        }
    }
    const auto endWith = [&](int status, const RunResult& result, const QString& why) {
        if (record)
            record->end(status, result, why);
        return status;
    };
    if (options.dryRun && !options.listOnly) {
        // Neither made nor locked: a dry run only reads the copies that are there,
        // and refuses the folders the run would refuse.
        if (const auto problem = SaveFolder::problem(saveFolder, SaveFolder::Check::Predict))
            return stopWith(UsageError, *problem);
    } else if (!options.listOnly) {
        record.emplace(options.site, saveFolder);
        recordOfRun = &*record;
        if (const auto problem = SaveFolder::problem(saveFolder, SaveFolder::Check::Make))
            return endWith(stopWith(UsageError, *problem), RunResult {}, *problem);
        // Taken before the catalogue is read: a run that may not go on asks the site nothing.
        QString lockProblem;
        if (const auto status = lockSaveFolder(saveFolder, options, *record, folderLock, lockProblem))
            return endWith(stopWith(*status, lockProblem), RunResult {}, lockProblem);
    }

    QStringList rows;
    RefreshSink sink;
    sink.addRow = [&rows](const QString& entry) { rows << entry; };
    sink.keepResponsive = [] {};
    int pagesRead = 0;
    sink.pageRead = [&pagesRead](const QString&) { ++pagesRead; };
    sink.pageFailed = [&record](const QString& url, const QString& reason) {
        const QString line = QStringLiteral("the catalogue page ") + url + QStringLiteral(" could not be read: ") + reason;
        fail(line);
        if (record)
            record->note(QStringLiteral("failed page ") + url + QStringLiteral(": ") + reason);
    };
    const RetryPolicy retry = options.tries > 0 ? RetryPolicy::withTries(options.tries) : RetryPolicy::byDefault();
    const bool allPages = refreshCatalogue(client, site, jobs, sink, HttpRequest::Redirects::Refuse, retry);
    if (pagesRead == 0) {
        // Not one page: the archives would fail the same way, one after another.
        const QString why = QStringLiteral("the site ") + options.site
            + QStringLiteral(" could not be reached: no page of its catalogue was read");
        return endWith(stopWith(Unreachable, why), RunResult {}, why);
    }

    if (options.listOnly) {
        for (const QString& row : rows) {
            if (options.json)
                ConsoleOutput::write(stdout, JsonReport::entry(row, site.downloadUrl(row)));
            else
                ConsoleOutput::write(stdout, Text::escapeControls(row) + QLatin1Char('\n'));
        }
        if (!allPages && options.json)
            printErrorSummary(QStringLiteral("some pages of the catalogue could not be read"), false);
        return allPages ? AllDone : SomeFailed;
    }

    RunResult result;
    if (options.dryRun) {
        result = dryRun(client, site, retry, saveFolder, rows, options);
    } else {
        const auto format = options.json ? ConsoleHost::RowFormat::Json : ConsoleHost::RowFormat::Lines;
        ConsoleHost host(rows, saveFolder, options.stopOnError, options.quiet, format, options.jobs);
        if (options.jobs > 1) {
            ParallelRun run(site, host, host, options.jobs, retry);
            run.setRetryFailureEndsRun(options.stopOnError);
            run.setHeadFirst(options.headFirst);
            const SignalTarget::RunScope running(signalTarget, [&run] { run.stop(); });
            result = run.run();
        } else {
            RunEngine run(client, site, host, jobs);
            run.setRetryPolicy(retry);
            // A failed archive is skipped: a failed retry after a 302 too, unless --stop-on-error.
            run.setRetryFailureEndsRun(options.stopOnError);
            run.setHeadFirst(options.headFirst);
            const SignalTarget::RunScope running(signalTarget, [&run] { run.stop(); });
            result = run.run();
        }
    }

    if (result.error)
        result.error = CommandWords::reason(*result.error);
    if (const QString ended = endOfRunLine(result, signalTarget.received()); !ended.isEmpty())
        fail(ended);
    // A site that went away during the run is named once, not only in every row.
    if (retry.unreachable->contains(UnreachableHosts::authorityOf(site.downloadUrl(QString()))))
        fail(QStringLiteral("the site ") + options.site + QStringLiteral(" could not be reached"));
    const auto mode = options.dryRun ? JsonReport::Mode::DryRun : JsonReport::Mode::Run;
    if (options.json)
        ConsoleOutput::write(stdout, JsonReport::summary(result, mode));
    else if (!options.quiet)
        ConsoleOutput::write(stdout, Text::escapeControls(summaryLine(result, options.dryRun)) + QLatin1Char('\n'));
    if (signalTarget.received() != 0)
        return endWith(SignalBase + signalTarget.received(), result,
                       QStringLiteral("interrupted by signal ") + QString::number(signalTarget.received()));
    const bool everyRow = !result.error && !result.cancelled && result.failed == 0;
    return endWith(everyRow && allPages ? AllDone : SomeFailed, result,
                   allPages ? result.error.value_or(QString()) : QStringLiteral("some pages of the catalogue could not be read"));
}
