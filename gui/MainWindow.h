#pragma once

#include "catalogue/SiteLayout.h"
#include "download/RunEngine.h"
#include "download/RunHost.h"
#include "download/RunLog.h"
#include "gui/ControlsCursor.h"
#include "gui/FramePacer.h"
#include "gui/OutcomeMarks.h"
#include "gui/ScreenPlacement.h"
#include "gui/WindowJobRunner.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
struct MainWindowProbe; // tests read the run's recorded state

namespace sorvane {

class CheckListBox;
class HttpClient;
class StatusStrip;

// The main window: the catalogue as a check list, the commands, the save
// folder and the progress strip. It is the download run's host: the engine
// reads the rows and their check marks from here and reports into the strip.
class MainWindow : public QWidget, private sorvane::RunHost {
    Q_OBJECT
    friend struct ::MainWindowProbe;

public:
    // The program passes the site chosen on its command line and the settings
    // file beside the executable; tests point the window at their own server and folder.
    explicit MainWindow(const QString& siteBaseUrl = sorvane::SiteLayout::defaultSiteBaseUrl(),
                        const QString& settingsPath = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // Handlers of the controls (also called directly, as the List command calls check-all).
    void onDownloadClicked();
    void onCancelClicked();
    void onListClicked();
    void onPickFolderClicked();
    void onCheckAllClicked();
    void onUncheckAllClicked();
    void onRowCheckToggled();

    const sorvane::SiteLayout& site() const { return site_; }
    bool runInProgress() const { return runInProgress_; }
    sorvane::HttpClient& httpClient() { return *client_; }

signals:
    // Every text the status line is given, in order, even one that stands for
    // less than a frame (assistive tools and tests follow the run by it).
    void statusTextChanged(const QString& text);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // sorvane::RunHost
    int rowCount() override;
    bool rowChecked(int row) override;
    QString rowText(int row) override;
    QString saveFolderText() override;
    void selectRow(int row) override;
    void showStatus(const sorvane::RunStatus& status) override;
    void showFileProgress(int done, int total) override;
    void beginBytes(std::int64_t announcedSize) override;
    void showBytes(std::int64_t received) override;
    sorvane::AfterFailure askAfterFailure(const sorvane::RowOutcome& failed) override;
    void rowFinished(const sorvane::RowOutcome& outcome) override;

    void initialiseControls();
    void onCloseRequested();
    void buildLayout();
    void layoutPanels();
    void loadSettings();
    void saveSettings();
    void setControlsCursor(ControlsCursor cursor);
    void setStatusText(const QString& text);
    void giveControlsBack();
    void showRunWhileFetching();
    void showRunOnFrame();
    void showRowMenu(int row, const QPoint& globalPos);

    sorvane::SiteLayout site_;
    QString settingsPath_;
    std::unique_ptr<sorvane::HttpClient> client_;
    WindowJobRunner jobs_;
    sorvane::RunEngine engine_;

    CheckListBox* catalogueList_ = nullptr;
    StatusStrip* statusStrip_ = nullptr;
    QWidget* commandPanel_ = nullptr;
    QLineEdit* saveFolderEdit_ = nullptr;
    QLabel* saveFolderLabel_ = nullptr;
    QPushButton* listButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QToolButton* folderButton_ = nullptr;
    QPushButton* checkAllButton_ = nullptr;
    QPushButton* uncheckAllButton_ = nullptr;

    QString settingsFile_;
    QString saveFolderName_; // the folder last set by the program: the default, then each one picked
    sorvane::RunResult lastRun_;
    // During a run the window paints at the display's pace, not once per row.
    FramePacer pacer_;
    ScreenPlacement placement_;
    sorvane::RunLog log_;
    OutcomeMarks outcomeMarks_;
    // While a run paces the painting, what it reports for the status line, the
    // files bar and the list (the finished rows' marks, the selected row)
    // waits here. The worker fetches a row in well under a frame: the line,
    // the bar and the marks are set while it fetches the next row instead of
    // between rows, where the worker would wait for them; the selection, the
    // latest only, on the next frame. Every frame and the end of pacing (the
    // failure question, the run's end) show all that waits.
    struct RunViewPending {
        std::optional<QString> status;
        std::optional<std::pair<int, int>> files; // done, total
        int selectedRow = -1;
        std::vector<sorvane::RowOutcome> finished; // rows whose marks wait, in order
    };
    RunViewPending runView_;
    QString statusTold_; // the latest text the status line was given, shown or waiting
    bool runInProgress_ = false;
    bool askNoMore_ = false; // the failure question was told not to come back this run
    bool closePending_ = false;
    bool settingsSaved_ = false;
};

} // namespace sorvane
