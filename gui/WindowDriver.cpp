#include "gui/WindowDriver.h"

#include "core/HeapPolicy.h"
#include "gui/CheckListBox.h"
#include "gui/MainWindow.h"
#include "gui/ReasonMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace sorvane {

namespace {

// The bytes the heap holds for the program now (every arena), in KiB; -1
// where the C library cannot tell. Unlike the resident size it leaves out
// what the heap keeps after a free.
long long heapInUseKib()
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>((info.uordblks + info.hblkhd) / 1024);
#else
    return -1;
#endif
}

// A size line of /proc/self/status ("VmRSS", "RssAnon", "RssFile") in KiB;
// -1 where /proc cannot tell.
long long statusKib(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The window thread's longest time without serving its events, as a timer on
// it sees: what a window manager's ping would wait. A gap that ends after the
// watch stops is not seen.
class ServedWatch {
public:
    static constexpr int IntervalMs = 5;

    // Gaps at least this long are listed with when they ended, to find their cause.
    static constexpr qint64 ListedGapNs = 100'000'000;
    static constexpr int ListedGapsPerStep = 20;

    ServedWatch()
    {
        timer_.setInterval(IntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (sinceServed_.isValid())
                note(sinceServed_.nsecsElapsed());
            sinceServed_.start();
        });
        stepClock_.start();
        timer_.start();
    }
    // A step begins: the driver's own work before it (its readings of the
    // last step) is no gap of the window's.
    void beginStep()
    {
        sinceServed_.start();
        stepClock_.start();
        stepLongestNs_ = 0;
        stepLongGaps_ = {};
    }
    // The longest gap since the last call (the step's), in milliseconds.
    double takeStepMs()
    {
        if (sinceServed_.isValid()) // the gap under way counts for the step that made it
            note(sinceServed_.nsecsElapsed());
        longestNs_ = std::max(longestNs_, stepLongestNs_);
        stepClock_.start();
        return static_cast<double>(std::exchange(stepLongestNs_, 0)) / 1e6;
    }
    // The step's gaps of 100 ms or more: [seconds into the step when it ended, ms].
    QJsonArray takeStepLongGaps() { return std::exchange(stepLongGaps_, {}); }
    double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }

private:
    void note(qint64 gap)
    {
        longestNs_ = std::max(longestNs_, gap);
        stepLongestNs_ = std::max(stepLongestNs_, gap);
        if (gap >= ListedGapNs && stepLongGaps_.size() < ListedGapsPerStep)
            stepLongGaps_.append(QJsonArray {static_cast<double>(stepClock_.nsecsElapsed()) / 1e9,
                                             static_cast<double>(gap) / 1e6});
    }

    QTimer timer_;
    QElapsedTimer sinceServed_;
    QElapsedTimer stepClock_;
    QJsonArray stepLongGaps_;
    qint64 longestNs_ = 0;
    qint64 stepLongestNs_ = 0;
};

double seconds(qint64 startNs, qint64 endNs)
{
    return static_cast<double>(endNs - startNs) / 1e9;
}

// Notes every message box the window opens and answers it on the next turn
// of its loop: the summary and error boxes with their button, the failure
// prompt with "go on" (its escape button).
class DialogAnswerer : public QObject {
public:
    // Holds a reference, so the clock must outlive the filter and be running before the first box
    // shows.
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
        // Searched from the newest entry back to the mark, so boxes of earlier steps are never
        // taken for this step's.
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
        auto* box = qobject_cast<ReasonMessageBox*>(watched);
        if (!box)
            return false;
        seen_.push_back({box->objectName(), box->text(), clock_.nsecsElapsed()});
        QPointer<ReasonMessageBox> guard(box);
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

// The window's frame is on the screen once its native window is exposed:
// the events are served until then, for at most limitMs.
constexpr int ExposeLimitMs = 10000;

bool waitUntilExposed(QWidget& widget, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed())) {
        if (waited.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

QJsonObject driveWindow(const WindowSteps& options, bool& ok)
{
    QTemporaryDir settingsFolder;
    MainWindow window(options.site, settingsFolder.filePath(QStringLiteral("sorvane.ini")));
    window.show();
    if (!waitUntilExposed(window, ExposeLimitMs)) {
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
    result[QStringLiteral("heap_kib_at_start")] = heapInUseKib();
    result[QStringLiteral("rss_kib_at_start")] = statusKib("VmRSS");
    result[QStringLiteral("rss_anon_kib_at_start")] = statusKib("RssAnon");
    bool firstDownload = true;
    ServedWatch served;
    for (const QString& step : options.steps) {
        const int mark = dialogs.mark();
        QJsonObject entry {{QStringLiteral("step"), step}};
        const bool measurePeak = options.startPeak && options.startPeak();
        served.beginStep();
        if (step == QLatin1String("list")) {
            const qint64 start = clock.nsecsElapsed();
            window.onListClicked();
            const qint64 returned = clock.nsecsElapsed();
            const auto partial = dialogs.shownSince(QStringLiteral("InformationBox"), mark);
            entry[QStringLiteral("seconds")] = seconds(start, partial.value_or(returned));
            entry[QStringLiteral("rows")] = list->count();
            entry[QStringLiteral("all_pages")] = !partial.has_value();
            ok = ok && !partial.has_value();
        } else if (step == QLatin1String("subset")) {
            // Each check goes through the model as a click on its box does.
            const qint64 start = clock.nsecsElapsed();
            window.onUncheckAllClicked();
            int checked = 0;
            for (int row = 0; row < list->count(); row += std::max(1, options.checkEvery)) {
                list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
                ++checked;
            }
            entry[QStringLiteral("seconds")] = seconds(start, clock.nsecsElapsed());
            entry[QStringLiteral("checked")] = checked;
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
        entry[QStringLiteral("longest_unserved_ms")] = served.takeStepMs();
        entry[QStringLiteral("long_gaps")] = served.takeStepLongGaps();
        if (measurePeak)
            entry[QStringLiteral("peak_rss_kib")] = options.peakKib ? options.peakKib() : -1;
        entry[QStringLiteral("heap_kib")] = heapInUseKib();
        entry[QStringLiteral("rss_kib")] = statusKib("VmRSS");
        entry[QStringLiteral("rss_anon_kib")] = statusKib("RssAnon");
        entry[QStringLiteral("rss_file_kib")] = statusKib("RssFile");
        steps.append(entry);
    }
    qApp->removeEventFilter(&dialogs);
    result[QStringLiteral("steps")] = steps;
    result[QStringLiteral("longest_unserved_ms")] = served.longestMs();
    return result;
}

std::unique_ptr<QCoreApplication> windowApplication(int& argc, char** argv)
{
    HeapPolicy::keepFreedMemoryReturned(); // as the window program's own start does
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace sorvane
