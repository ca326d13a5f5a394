// Drives the real window in-process for the benchmark (bench/run.sh) and
// prints what it measured as one JSON object on standard output.
//
//   window_driver --site URL [--to DIR] [--steps list,download,download]
//                 [--cancel-at FRACTION] [--catalogue-only]
//
// --steps      the handlers to call in order: "list" (onListClicked) and
//              "download" (onDownloadClicked). A step's time runs from the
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
// The peak resident size of the first download is taken from VmHWM, reset
// just before the download (clear_refs), so the window's List does not count.
// "peak_kib" is the whole process's own peak: the larger of VmHWM before that
// reset and VmHWM at the end. (getrusage's ru_maxrss would also hold what the
// parent's forked image had resident before exec, and loses the part before
// the reset.)

#include "catalogue/CatalogueRefresh.h"
#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "gui/CheckListBox.h"
#include "gui/MainWindow.h"
#include "gui/ReasonMessageBox.h"
#include "net/HttpClient.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

using sorvane::CheckListBox;
using sorvane::MainWindow;

namespace {

enum class ExitStatus { Ok = 0, Failed = 1, Usage = 2 };

struct DriverOptions {
    QString site;
    QString saveFolder;
    QStringList steps {QStringLiteral("list"), QStringLiteral("download")};
    std::optional<double> cancelAt;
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
        if (step != QLatin1String("list") && step != QLatin1String("download")) {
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

double seconds(qint64 startNs, qint64 endNs)
{
    return static_cast<double>(endNs - startNs) / 1e9;
}

// Notes every message box the window opens and answers it on the next turn
// of its loop: the summary and error boxes with their button, the failure
// prompt with "go on" (its escape button).
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(const QElapsedTimer& clock) : clock_(clock) {}

    struct Seen {
        QString objectName;
        QString text;
        qint64 shownNs = 0;
    };

    const QList<Seen>& seen() const { return seen_; }
    // When the last box of that name was shown, if one was since the mark.
    std::optional<qint64> shownSince(const QString& objectName, int mark) const
    {
        for (int i = static_cast<int>(seen_.size()) - 1; i >= mark; --i) {
            if (seen_[i].objectName == objectName)
                return seen_[i].shownNs;
        }
        return std::nullopt;
    }
    int mark() const { return static_cast<int>(seen_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* box = qobject_cast<sorvane::ReasonMessageBox*>(watched);
        if (!box)
            return false;
        seen_.push_back({box->objectName(), box->text(), clock_.nsecsElapsed()});
        QPointer<sorvane::ReasonMessageBox> guard(box);
        QTimer::singleShot(0, box, [guard] {
            if (!guard)
                return;
            if (QAbstractButton* button = guard->escapeButton())
                button->click();
            else if (QAbstractButton* button = guard->defaultButton())
                button->click();
            else
                guard->reject();
        });
        return false;
    }

private:
    const QElapsedTimer& clock_;
    QList<Seen> seen_;
};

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

QJsonObject runWindow(const DriverOptions& options, bool& ok)
{
    QTemporaryDir settingsFolder;
    MainWindow window(options.site, settingsFolder.filePath(QStringLiteral("sorvane.ini")));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        ok = false;
        return {{QStringLiteral("error"), QStringLiteral("the window was never exposed")}};
    }
    auto* saveFolder = window.findChild<QLineEdit*>(QStringLiteral("LabeledEdit1"));
    auto* byteBar = window.findChild<QProgressBar*>(QStringLiteral("ProgressBar2"));
    auto* list = window.findChild<CheckListBox*>(QStringLiteral("CheckListBox1"));
    if (!saveFolder || !byteBar || !list) {
        ok = false;
        return {{QStringLiteral("error"), QStringLiteral("a control of the window was not found")}};
    }
    saveFolder->setText(options.saveFolder);

    QElapsedTimer clock;
    clock.start();
    DialogAnswerer dialogs(clock);
    qApp->installEventFilter(&dialogs);

    QJsonArray steps;
    QJsonObject result {{QStringLiteral("mode"), QStringLiteral("window")}};
    bool firstDownload = true;
    for (const QString& step : options.steps) {
        const int mark = dialogs.mark();
        QJsonObject entry {{QStringLiteral("step"), step}};
        if (step == QLatin1String("list")) {
            const qint64 start = clock.nsecsElapsed();
            window.onListClicked();
            const qint64 returned = clock.nsecsElapsed();
            const auto partial = dialogs.shownSince(QStringLiteral("InformationBox"), mark);
            entry[QStringLiteral("seconds")] = seconds(start, partial.value_or(returned));
            entry[QStringLiteral("rows")] = list->count();
            entry[QStringLiteral("all_pages")] = !partial.has_value();
            ok = ok && !partial.has_value();
        } else {
            std::optional<qint64> cancelledNs;
            QTimer cancelWatch;
            if (firstDownload && options.cancelAt) {
                // Polled on the window thread while the run's wait loop turns.
                cancelWatch.setInterval(1);
                QObject::connect(&cancelWatch, &QTimer::timeout, [&] {
                    if (cancelledNs || byteBar->maximum() <= 1)
                        return;
                    if (byteBar->value() >= *options.cancelAt * byteBar->maximum()) {
                        cancelledNs = clock.nsecsElapsed();
                        window.onCancelClicked();
                        cancelWatch.stop();
                    }
                });
                cancelWatch.start();
            }
            const bool measurePeak = firstDownload && resetPeakResident();
            const qint64 start = clock.nsecsElapsed();
            window.onDownloadClicked();
            const qint64 returned = clock.nsecsElapsed();
            cancelWatch.stop();
            const auto summary = dialogs.shownSince(QStringLiteral("InformationBox"), mark);
            entry[QStringLiteral("seconds")] = seconds(start, summary.value_or(returned));
            entry[QStringLiteral("summary_shown")] = summary.has_value();
            if (summary)
                entry[QStringLiteral("summary")] = dialogs.seen().back().text;
            int failures = 0;
            for (int i = mark; i < dialogs.mark(); ++i)
                failures += dialogs.seen()[i].objectName == QLatin1String("FailurePrompt") ? 1 : 0;
            entry[QStringLiteral("failure_prompts")] = failures;
            entry[QStringLiteral("error_box")] = dialogs.shownSince(QStringLiteral("ErrorBox"), mark).has_value();
            if (measurePeak)
                entry[QStringLiteral("peak_rss_kib")] = peakResidentKib();
            if (options.cancelAt && firstDownload) {
                entry[QStringLiteral("cancel_pressed")] = cancelledNs.has_value();
                if (cancelledNs && summary)
                    entry[QStringLiteral("cancel_to_summary_s")] = seconds(*cancelledNs, *summary);
                ok = ok && cancelledNs.has_value() && summary.has_value();
            } else {
                ok = ok && summary.has_value() && failures == 0;
            }
            firstDownload = false;
        }
        steps.append(entry);
    }
    qApp->removeEventFilter(&dialogs);
    result[QStringLiteral("steps")] = steps;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString error;
    const auto options = parseOptions(QCoreApplication::arguments(), error);
    if (!options) {
        std::fprintf(stderr, "window_driver: %s\n", qPrintable(error));
        return static_cast<int>(ExitStatus::Usage);
    }
    bool ok = true;
    QJsonObject result = options->catalogueOnly ? runCatalogueOnly(*options) : runWindow(*options, ok);
    if (options->catalogueOnly)
        ok = result.value(QStringLiteral("all_pages")).toBool();
    result[QStringLiteral("peak_kib")] = std::max(peakBeforeReset, peakResidentKib());
    result[QStringLiteral("ok")] = ok;
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), stdout);
    std::fputc('\n', stdout);
    return static_cast<int>(ok ? ExitStatus::Ok : ExitStatus::Failed);
}
