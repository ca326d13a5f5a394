// Drives the real window in-process for the benchmark (bench/run.sh) and
// prints what it measured as one JSON object on standard output.
//
//   window_driver --site URL [--to DIR] [--steps list,download,download]
//                 [--cancel-at FRACTION] [--check-every N] [--catalogue-only]
//
// --steps      the handlers to call in order: "list" (onListClicked),
//              "download" (onDownloadClicked) and "subset" (Uncheck all, then
//              every --check-every-th row checked through the model, as a
//              click on its box does; 1000 unless told). A step's time runs from the
//              handler call to the summary dialog ("情報"); a List that reads
//              every page opens no dialog, so its time ends when the handler
//              returns. Dialogs are answered from code: the summary with OK,
//              the failure prompt with "go on" (and counted).
// --cancel-at  during the first download, press Cancel once the byte bar has
//              passed this fraction of the body, and time from the press to
//              the summary.
// --catalogue-only
//              no window: read the four index pages with the catalogue code
//              alone (HTTP client and link extraction, in place), the
//              reference for the List command's own cost.
//
// Each step's peak resident size ("peak_rss_kib") is taken from VmHWM, reset
// just before the step (clear_refs), so the steps before it do not count.
// "peak_kib" is the whole process's own peak: the largest VmHWM before any
// reset and at the end. (getrusage's ru_maxrss would also hold what the
// parent's forked image had resident before exec, and loses the part before
// a reset.) "resident_kib" is VmRSS once the steps are done;
// "longest_unserved_ms" the longest the window thread went without serving
// its events, over all steps (each step has its own too, counted from its
// handler call, and "long_gaps": each gap of 100 ms or more with the second
// of the step it ended at).

#include "catalogue/CatalogueRefresh.h"
#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "gui/WindowDriver.h"
#include "net/HttpClient.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace {

enum class ExitStatus { Ok = 0, Failed = 1, Usage = 2 };

struct DriverOptions {
    QString site;
    QString saveFolder;
    QStringList steps {QStringLiteral("list"), QStringLiteral("download")};
    std::optional<double> cancelAt;
    int checkEvery = 1000;
    bool catalogueOnly = false;
};

std::optional<DriverOptions> parseOptions(const QStringList& args, QString& error)
{
    DriverOptions options;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--site") && hasValue)
            options.site = args[++i];
        else if (arg == QLatin1String("--to") && hasValue)
            options.saveFolder = args[++i];
        else if (arg == QLatin1String("--steps") && hasValue)
            options.steps = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (arg == QLatin1String("--cancel-at") && hasValue)
            options.cancelAt = args[++i].toDouble();
        else if (arg == QLatin1String("--check-every") && hasValue)
            options.checkEvery = std::max(1, args[++i].toInt());
        else if (arg == QLatin1String("--catalogue-only"))
            options.catalogueOnly = true;
        else {
            error = QStringLiteral("unknown or incomplete option '%1'").arg(arg);
            return std::nullopt;
        }
    }
    if (options.site.isEmpty()) {
        error = QStringLiteral("--site is required");
        return std::nullopt;
    }
    for (const QString& step : options.steps) {
        if (step != QLatin1String("list") && step != QLatin1String("download") && step != QLatin1String("subset")) {
            error = QStringLiteral("unknown step '%1'").arg(step);
            return std::nullopt;
        }
    }
    if (!options.catalogueOnly && options.steps.contains(QLatin1String("download")) && options.saveFolder.isEmpty()) {
        error = QStringLiteral("a download step needs --to");
        return std::nullopt;
    }
    return options;
}

// VmHWM of this process in KiB, or -1 when /proc cannot tell.
long long peakResidentKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return -1;
}

// The process's resident size now.
long long residentKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return -1;
}

// The process's peak before any reset: resetPeakResident() folds VmHWM in first.
long long peakBeforeReset = 0;

// Starts a new peak from the current resident size (Linux 4.0 and later).
bool resetPeakResident()
{
    peakBeforeReset = std::max(peakBeforeReset, peakResidentKib());
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

QJsonObject runCatalogueOnly(const DriverOptions& options)
{
    sorvane::HttpClient client;
    const sorvane::SiteLayout site(options.site);
    sorvane::InlineJobRunner jobs;
    int rows = 0;
    sorvane::RefreshSink sink;
    sink.addRow = [&rows](const QString&) { ++rows; };
    sink.keepResponsive = [] {};
    QElapsedTimer clock;
    clock.start();
    const bool allPages = sorvane::refreshCatalogue(client, site, jobs, sink);
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return QJsonObject {
        {QStringLiteral("mode"), QStringLiteral("catalogue-only")},
        {QStringLiteral("seconds"), elapsed},
        {QStringLiteral("rows"), rows},
        {QStringLiteral("all_pages"), allPages},
    };
}

} // namespace

int main(int argc, char** argv)
{
    const auto app = sorvane::windowApplication(argc, argv);
    QString error;
    const auto options = parseOptions(QCoreApplication::arguments(), error);
    if (!options) {
        std::fprintf(stderr, "window_driver: %s\n", qPrintable(error));
        return static_cast<int>(ExitStatus::Usage);
    }
    bool ok = true;
    QJsonObject result;
    if (options->catalogueOnly) {
        result = runCatalogueOnly(*options);
    } else {
        sorvane::WindowSteps steps;
        steps.site = options->site;
        steps.saveFolder = options->saveFolder;
        steps.steps = options->steps;
        steps.cancelAt = options->cancelAt;
        steps.checkEvery = options->checkEvery;
        steps.startPeak = resetPeakResident;
        steps.peakKib = peakResidentKib;
        result = sorvane::driveWindow(steps, ok);
    }
    if (options->catalogueOnly)
        ok = result.value(QStringLiteral("all_pages")).toBool();
    result[QStringLiteral("peak_kib")] = std::max(peakBeforeReset, peakResidentKib());
    // What the process still holds once its steps are done: a List gives the parse's memory back.
    result[QStringLiteral("resident_kib")] = residentKib();
    result[QStringLiteral("ok")] = ok;
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
    std::fputc('\n', stdout);
    return static_cast<int>(ok ? ExitStatus::Ok : ExitStatus::Failed);
}
