#pragma once

#include "download/RunEngine.h"
#include "download/RunHost.h"
#include "download/RunLog.h"
#include "gui/OutcomeMarks.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace sorvane {

class CheckListBox;
class FramePacer;
class StatusStrip;

// The window's side of a download run: it hands the engine the catalogue's
// rows and the save folder, and shows what the run reports (the status line,
// both bars, the rows' selection and marks, the failure question) and writes
// the run log. During a run the window paints at the display's pace: what a
// row reports waits for the frame, or for the worker's next job.
class WindowRunHost : public QObject, public RunHost {
    Q_OBJECT
public:
    WindowRunHost(QWidget& window, CheckListBox& list, StatusStrip& strip, FramePacer& pacer,
                  std::function<QString()> saveFolderText);

    // Around RunEngine::run(): the pacing, the failure question asked again, the
    // log's start and end lines and the log written out.
    void runBegins(const QString& siteBaseUrl, const QString& saveFolder);
    void runEnds(const RunResult& result);

    // The status line's text; statusTextChanged tells it.
    void setStatusText(const QString& text);

    // While the worker fetches a row, the window thread sets what the last row reported.
    void showRunWhileFetching();

    // RunHost
    int rowCount() override;
    bool rowChecked(int row) override;
    QString rowText(int row) override;
    QString saveFolderText() override;
    void selectRow(int row) override;
    void showStatus(const RunStatus& status) override;
    void showFileProgress(int done, int total) override;
    void beginBytes(std::int64_t announcedSize) override;
    void showBytes(std::int64_t received) override;
    AfterFailure askAfterFailure(const RowOutcome& failed) override;
    void rowFinished(const RowOutcome& outcome) override;

signals:
    // Every text the status line is given, in order, even one that stands for
    // less than a frame (assistive tools and tests follow the run by it).
    void statusTextChanged(const QString& text);

private:
    void showRunOnFrame();

    QWidget& window_;
    CheckListBox& list_;
    StatusStrip& strip_;
    FramePacer& pacer_;
    std::function<QString()> saveFolderText_;
    RunLog log_;
    OutcomeMarks outcomeMarks_;
    // While a run paces the painting, what it reports for the status line, the
    // files bar and the list (the finished rows' marks, the selected row)
    // waits here. The worker fetches a row in well under a frame: the line,
    // the bar and the marks are set while it fetches the next row instead of
    // between rows, where the worker would wait for them; the selection, the
    // latest only, on the next frame. Every frame and the end of pacing (the
    // failure question, the run's end) show all that waits.
    struct Pending {
        std::optional<QString> status;
        std::optional<std::pair<int, int>> files; // done, total
        int selectedRow = -1;
        std::vector<RowOutcome> finished; // rows whose marks wait, in order
    };
    Pending pending_;
    QString statusTold_; // the latest text the status line was given, shown or waiting
    bool askNoMore_ = false; // the failure question was told not to come back this run
};

} // namespace sorvane
