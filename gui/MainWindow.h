#pragma once

#include "catalogue/SiteLayout.h"
#include "download/RunEngine.h"
#include "gui/ControlsCursor.h"
#include "gui/FramePacer.h"
#include "gui/ScreenPlacement.h"
#include "gui/WindowJobRunner.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace sorvane {

class CatalogueModel;
class CheckListBox;
class HttpClient;
class StatusStrip;
class WindowRunHost;

// The main window: the catalogue as a check list, the commands, the save
// folder and the progress strip. Its run host (WindowRunHost) hands the
// download run the rows and shows what the run reports.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    // The program passes the site chosen on its command line and the settings
    // file beside the executable; tests point the window at their own server and folder.
    explicit MainWindow(const QString& siteBaseUrl = SiteLayout::defaultSiteBaseUrl(),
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

    const SiteLayout& site() const { return site_; }
    bool runInProgress() const { return runInProgress_; }
    HttpClient& httpClient() { return *client_; }
    // The run's engine (its last row's inputs, whether Cancel was asked) and its last result.
    const RunEngine& engine() const { return *engine_; }
    const RunResult& lastRun() const { return lastRun_; }
    const QString& settingsFile() const { return settingsFile_; }
    // The folder last set by the program: the default, then each one picked.
    const QString& saveFolderName() const { return saveFolderName_; }
    void setControlsCursor(ControlsCursor cursor);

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
    void initialiseControls();
    void onCloseRequested();
    void buildLayout();
    void layoutPanels();
    void loadSettings();
    void saveSettings();
    void setStatusText(const QString& text);
    void giveControlsBack();
    void showRowMenu(int row, const QPoint& globalPos);
    enum class Waiting { UnlessLayingOut, All };
    void addWaitingRows(Waiting which = Waiting::UnlessLayingOut);

    SiteLayout site_;
    QString settingsPath_;
    std::unique_ptr<HttpClient> client_;
    WindowJobRunner jobs_;
    // During a run the window paints at the display's pace, not once per row.
    FramePacer pacer_;
    ScreenPlacement placement_;

    CatalogueModel* catalogue_ = nullptr;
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

    // Made once the controls exist; the engine lives while they do.
    WindowRunHost* runHost_ = nullptr;
    std::unique_ptr<RunEngine> engine_;

    QString settingsFile_;
    QString saveFolderName_;
    RunResult lastRun_;
    bool runInProgress_ = false;
    bool closePending_ = false;
    bool settingsSaved_ = false;
};

} // namespace sorvane
