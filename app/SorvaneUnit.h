#pragma once

#include "catalogue/SiteLayout.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QEventLoop;
class TCheckListBox;

namespace sorvane {
class FileStream;
class HttpClient;
class ThreadComponent;
}

class TForm1;
// The one main window, set by the program entry.
extern TForm1* Form1;

// Cursor identifiers of the busy-cursor operation.
constexpr short crDefault = 0;
constexpr short crHourGlass = -11;

// The main window. Its handlers hold the program's logic; the widget-free work
// (HTTP, settings file, link rules, local files) lives in the core libraries.
// The handlers are defined beside their subsystems: app/ (window, settings),
// net/ (byte progress), catalogue/ (List), download/ (download run, worker).
class TForm1 : public QWidget {
    Q_OBJECT
    friend struct TForm1Probe; // tests read the state record

public:
    // The program uses the built-in site and the settings file beside the
    // executable; tests point the window at their own server and folder.
    explicit TForm1(const QString& siteBaseUrl = sorvane::SiteLayout::DefaultSiteBaseUrl(),
                    const QString& settingsPath = QString(), QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, in declaration order.
    std::unique_ptr<sorvane::HttpClient> IdHTTP1;
    TCheckListBox* CheckListBox1 = nullptr;
    QWidget* Panel1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QLabel* Label1 = nullptr;
    std::unique_ptr<sorvane::ThreadComponent> IdThreadComponent1;

    // Handlers, in declaration order.
    void Button2Click();
    void Button3Click();
    void FormCloseQuery(bool& CanClose);
    void Button1Click();
    void SpeedButton1Click();
    void Button4Click();
    void Button5Click();
    void IdThreadComponent1Run();
    void IdHTTP1WorkBegin(std::int64_t AWorkCountMax);
    void IdHTTP1Work(std::int64_t AWorkCount);
    void CheckListBox1ClickCheck();
    void FormCreate();

    const sorvane::SiteLayout& Site() const { return site_; }
    bool RunInProgress() const { return runInProgress_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddSectionArchives(const QStringList& lines);
    void AddMiscArchives(const QStringList& lines);
    void SetControlsCursor(short cursor);
    void SetStatusText(const QString& text);

    void BuildLayout();
    void LayoutPanels();
    void LoadSettings();
    void SaveSettings();
    // Shows a modal box at the window's left + 50, top + 100.
    void ShowInformation(const QString& text);
    void ShowError(const QString& message);
    int ShowFailurePrompt(const QString& entry);
    // Applies a byte count to ProgressBar2 against its 64-bit maximum.
    void ApplyByteMaximum(std::int64_t maximum);
    void ApplyBytePosition(std::int64_t position);
    void WaitForWorker();
    void SetBar(QProgressBar* bar, int maximum, int position);

    // Main window state record.
    QString FIniFileName;
    QString FSaveFolderName;
    std::int32_t FTotalFilesCnt = 0;
    QString FSaveFileName;
    QString FSourceFile;
    std::int64_t FSourceFileSize = 0;
    bool FIsCancel = false;
    double FLastModified = 0;
    bool FDownLoadError = false;
    bool FChangeDateTime = false;
    std::unique_ptr<sorvane::FileStream> FStream;

    sorvane::SiteLayout site_;
    QString settingsPath_;
    bool runInProgress_ = false;
    bool centreOnFirstShow_ = false;
    bool shown_ = false;
    bool closePending_ = false;
    bool closing_ = false;
    std::int64_t byteMaximum_ = 100;
    int byteShift_ = 0;
    std::atomic<std::int64_t> pendingWork_{0};
    std::atomic<bool> workPosted_{false};
    QEventLoop* workerWait_ = nullptr;
    bool workerDone_ = true;
};
