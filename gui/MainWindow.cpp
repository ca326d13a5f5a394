#include "gui/MainWindow.h"

#include "catalogue/CatalogueRefresh.h"
#include "core/Text.h"
#include "download/FolderLock.h"
#include "download/LocalFiles.h"
#include "gui/ByteProgress.h"
#include "gui/CheckListBox.h"
#include "gui/FolderPicker.h"
#include "gui/RowMenu.h"
#include "gui/RunDialogs.h"
#include "gui/RunWording.h"
#include "gui/StatusStrip.h"
#include "gui/WindowLook.h"
#include "net/HttpClient.h"
#include "net/HttpTarget.h"
#include "settings/AppSettings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QKeyEvent>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace sorvane {

namespace {

constexpr int MinimumWidth = 300;
constexpr int MinimumHeight = 250;

constexpr int ClientWidth = 346;
constexpr int ClientHeight = 410;
constexpr int TopStripHeight = 88;
constexpr int BottomStripHeight = 62;
// How long List goes at most without serving the window's events.
constexpr qint64 ListServeIntervalMs = 8;

} // namespace

MainWindow::MainWindow(const QString& siteBaseUrl, const QString& settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      site_(siteBaseUrl),
      settingsPath_(settingsPath),
      client_(std::make_unique<sorvane::HttpClient>()),
      engine_(*client_, site_, *this, jobs_),
      pacer_(*this),
      placement_(*this)
{
    look::installFontSubstitutes();
    buildLayout();
    connect(&pacer_, &FramePacer::pacingChanged, catalogueList_, &CheckListBox::setScrollDeferred);
    // While pacing, the byte bar takes the worker's counts once a frame instead of one posted event each.
    connect(&pacer_, &FramePacer::pacingChanged, this, [this](bool pacing) { statusStrip_->bytes().setDeferred(pacing); });
    connect(&pacer_, &FramePacer::frameDue, this, [this] {
        showRunOnFrame();
        statusStrip_->bytes().showPending();
        catalogueList_->scrollToSelectedRow();
    });
    // While the worker fetches a row, the window thread sets what the last row reported.
    jobs_.setWhileWaiting([this] { showRunWhileFetching(); });
    initialiseControls();
}

// The job runner waits for a worker in its last steps while the client it uses still exists.
MainWindow::~MainWindow() = default;

void MainWindow::buildLayout()
{
    setObjectName("Form1");
    setWindowTitle("Sorvane");
    setFont(look::pixelFont(look::WindowFontFamily, 12));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button)); // button face
    setPalette(pal);
    setAutoFillBackground(true);
    setMinimumSize(MinimumWidth, MinimumHeight);
    resize(ClientWidth, ClientHeight);
    move(428, 156);

    catalogueList_ = new CheckListBox(this);
    catalogueList_->setObjectName("CheckListBox1");
    catalogueList_->setToolTip(wording::marksLegend());
    catalogueList_->setFont(look::pixelFont("Arial", 13));
    connect(catalogueList_, &CheckListBox::userToggledCheck, this, [this] { onRowCheckToggled(); });
    connect(catalogueList_, &CheckListBox::rowMenuRequested, this,
            [this](int row, const QPoint& globalPos) { showRowMenu(row, globalPos); });

    statusStrip_ = new StatusStrip(*this, pacer_);

    commandPanel_ = new QWidget(this);
    commandPanel_->setObjectName("Panel2");
    // Captions in the window's language.
    const auto button = [this](const char* name, const QString& caption, QRect geometry) {
        QPushButton* made = look::makeButton(commandPanel_, name, "", geometry);
        made->setText(caption);
        return made;
    };
    listButton_ = button("Button1", QCoreApplication::translate("MainWindow", "一覧取得"),
                         QRect(7, 4, 75, 25));
    downloadButton_ = button("Button2", QCoreApplication::translate("MainWindow", "ダウンロード"),
                             QRect(84, 4, 75, 25));
    cancelButton_ = button("Button3", QCoreApplication::translate("MainWindow", "キャンセル"),
                           QRect(161, 4, 75, 25));
    checkAllButton_ = button("Button4", QCoreApplication::translate("MainWindow", "全てチェック"),
                             QRect(7, 60, 90, 25));
    uncheckAllButton_ = button("Button5", QCoreApplication::translate("MainWindow", "全チェック解除"),
                               QRect(98, 60, 90, 25));
    saveFolderEdit_ = new QLineEdit(commandPanel_);
    saveFolderEdit_->setObjectName("LabeledEdit1");
    saveFolderEdit_->setFont(look::pixelFont(look::WindowFontFamily, 13));
    saveFolderEdit_->setCursor(Qt::IBeamCursor);
    saveFolderLabel_ = new QLabel(QCoreApplication::translate("MainWindow", "保存先 "), commandPanel_);
    saveFolderLabel_->setObjectName("LabeledEdit1Label");
    saveFolderLabel_->setBuddy(saveFolderEdit_);
    folderButton_ = new QToolButton(commandPanel_);
    folderButton_->setObjectName("SpeedButton1");
    folderButton_->setText("...");
    folderButton_->setFocusPolicy(Qt::StrongFocus); // reached by Tab after the folder edit
    folderButton_->setAutoRaise(true);

    connect(listButton_, &QPushButton::clicked, this, [this] { onListClicked(); });
    connect(downloadButton_, &QPushButton::clicked, this, [this] { onDownloadClicked(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { onCancelClicked(); });
    connect(checkAllButton_, &QPushButton::clicked, this, [this] { onCheckAllClicked(); });
    connect(uncheckAllButton_, &QPushButton::clicked, this, [this] { onUncheckAllClicked(); });
    connect(folderButton_, &QToolButton::clicked, this, [this] { onPickFolderClicked(); });

    commandPanel_->setFocusPolicy(Qt::NoFocus);
    setTabOrder(catalogueList_, listButton_);
    setTabOrder(listButton_, downloadButton_);
    setTabOrder(downloadButton_, cancelButton_);
    setTabOrder(cancelButton_, checkAllButton_);
    setTabOrder(checkAllButton_, uncheckAllButton_);
    setTabOrder(uncheckAllButton_, saveFolderEdit_);
    setTabOrder(saveFolderEdit_, folderButton_);

    // Enter presses the focused button, as Space does.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*> {
             listButton_, downloadButton_, cancelButton_, checkAllButton_, uncheckAllButton_, folderButton_})
        button->installEventFilter(this);
    // Escape during a run is Cancel.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (runInProgress_ && cancelButton_->isEnabled())
            cancelButton_->click();
    });

    layoutPanels();
    listButton_->setFocus();
}

// The strips keep their heights, the list takes the rest; the edit and both
// bars stretch with the width and the folder button keeps to the right edge.
void MainWindow::layoutPanels()
{
    const int w = width();
    const int h = height();
    commandPanel_->setGeometry(0, 0, w, TopStripHeight);
    statusStrip_->setGeometry(0, std::max(TopStripHeight, h - BottomStripHeight), w, BottomStripHeight);
    catalogueList_->setGeometry(0, TopStripHeight, w, std::max(0, h - TopStripHeight - BottomStripHeight));

    const int extra = w - ClientWidth;
    saveFolderEdit_->setGeometry(51, 35, std::max(0, 262 + extra), 21);
    folderButton_->setGeometry(316 + extra, 34, 23, 22);
    saveFolderLabel_->adjustSize();
    saveFolderLabel_->move(51 - saveFolderLabel_->width() - 3, 35 + (21 - saveFolderLabel_->height()) / 2);
    statusStrip_->stretchBars(extra);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

void MainWindow::setStatusText(const QString& text)
{
    statusTold_ = text;
    if (statusStrip_->setStatusText(text))
        emit statusTextChanged(text);
}

void MainWindow::initialiseControls()
{
    setStatusText(QString());
    downloadButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    checkAllButton_->setEnabled(false);
    uncheckAllButton_->setEnabled(false);
    saveFolderName_ = sorvane::AppSettings::defaultSaveFolder();
    saveFolderEdit_->setText(saveFolderName_);
    loadSettings();
}

void MainWindow::loadSettings()
{
    settingsFile_ = settingsPath_.isEmpty() ? sorvane::AppSettings::locate(sorvane::AppSettings::pathBesideExecutable())
                                            : settingsPath_;
    const auto saved = sorvane::AppSettings::load(settingsFile_);
    if (saved)
        saveFolderEdit_->setText(saved->defaultDir);
    placement_.restore(saved);
}

void MainWindow::saveSettings()
{
    sorvane::AppSettings settings;
    settings.defaultDir = saveFolderEdit_->text();
    placement_.store(settings);
    // A settings file that cannot be written never keeps the window open; it says so, once.
    if (!sorvane::AppSettings::save(settingsFile_, settings))
        dialogs::showInformation(*this, wording::settingsNotSavedText(settingsFile_));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placement_.windowShown();
}

void MainWindow::showRowMenu(int row, const QPoint& globalPos)
{
    const QString entry = catalogueList_->rowText(row);
    const QString localFile = QString::fromStdString(
        sorvane::LocalFiles::toNativePath(sorvane::SiteLayout::localPath(saveFolderEdit_->text(), entry)));
    // As the request goes out: "\\" in the entry reads as "/".
    rowMenu::exec(*this, globalPos, localFile, sorvane::HttpTarget::slashesFromBackslashes(site_.downloadUrl(entry)));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Every close request stops a run; the settings are saved on the first.
    onCloseRequested();
    if (runInProgress_) {
        // The window stays until the download run has returned; it closes then.
        closePending_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::onCloseRequested()
{
    engine_.stop();
    if (!settingsSaved_) {
        settingsSaved_ = true;
        saveSettings();
    }
}

void MainWindow::onPickFolderClicked()
{
    const auto chosen = folderPicker::pickFolder(*this, sorvane::text::trimControlAndBlanks(saveFolderEdit_->text()));
    if (!chosen)
        return;
    saveFolderName_ = *chosen;
    saveFolderEdit_->setText(saveFolderName_);
}

void MainWindow::onCheckAllClicked()
{
    catalogueList_->checkAll(true);
    downloadButton_->setEnabled(!runInProgress_);
    checkAllButton_->setEnabled(false);
    uncheckAllButton_->setEnabled(true);
}

void MainWindow::onUncheckAllClicked()
{
    catalogueList_->checkAll(false);
    downloadButton_->setEnabled(false);
    checkAllButton_->setEnabled(true);
    uncheckAllButton_->setEnabled(false);
}

void MainWindow::onRowCheckToggled()
{
    bool found = false;
    for (int i = 0; i < catalogueList_->count() && !found; ++i)
        found = catalogueList_->isChecked(i);
    downloadButton_->setEnabled(found && !runInProgress_);
}

void MainWindow::setControlsCursor(ControlsCursor cursor)
{
    const QCursor shape(cursor == ControlsCursor::Busy ? Qt::WaitCursor : Qt::ArrowCursor);
    setCursor(shape);
    // The window's direct children; the controls inside the strips are not visited.
    catalogueList_->setCursor(shape);
    statusStrip_->setCursor(shape);
    commandPanel_->setCursor(shape);
    cancelButton_->setCursor(Qt::ArrowCursor);
}

AfterFailure MainWindow::askAfterFailure(const sorvane::RowOutcome& failed)
{
    // The window behind the question shows what happened up to it.
    // After "以降のエラーは確認しない" the rest of the run goes on without asking.
    if (askNoMore_)
        return AfterFailure::GoOn;
    pacer_.end();
    const auto framesAgain = qScopeGuard([this] { pacer_.begin(); });
    const dialogs::FailureAnswer answer = dialogs::askAfterFailure(*this, failed);
    askNoMore_ = answer.askNoMore;
    return answer.afterFailure;
}

// ---- The List command ----

void MainWindow::onListClicked()
{
    setStatusText(QString()); // what the last run ended with stays until the next command
    downloadButton_->setEnabled(false);
    cancelButton_->setEnabled(false);

    catalogueList_->clearRows();
    QFont listFont(QStringLiteral("Courier New"));
    listFont.setPointSize(9);
    catalogueList_->setFont(listFont);
    catalogueList_->setFixedRowHeight(15);

    catalogueList_->beginUpdate();
    statusStrip_->clearBars();
    setScreenCursor(ControlsCursor::Busy);

    sorvane::RefreshSink sink;
    sink.addRow = [this](const QString& entry) { catalogueList_->addRow(entry); };
    // Pending events are served after a row once a few milliseconds have passed
    // since they last were: a page of many rows costs no round of the loop per row.
    QElapsedTimer sinceServed;
    sinceServed.start();
    sink.keepResponsive = [&sinceServed] {
        if (sinceServed.elapsed() < ListServeIntervalMs)
            return;
        QCoreApplication::processEvents();
        sinceServed.restart();
    };
    // Page bodies move the byte bar too, against the size the last HEAD recorded.
    sink.bodyBegin = [this](std::int64_t) {
        QMetaObject::invokeMethod(
            this, [this] { statusStrip_->bytes().setMaximum(engine_.lastInputs().size); }, Qt::QueuedConnection);
    };
    sink.bodyProgress = [this](std::int64_t received) { showBytes(received); };
    QList<dialogs::FailedPage> failedPages;
    sink.pageFailedWith = [&failedPages](const QString& url, const sorvane::PageFailure& failure) {
        failedPages.push_back({url, failure});
    };
    // Pages follow redirects once a download run has made the client follow them.
    const auto redirects = engine_.hasStarted() ? sorvane::HttpRequest::Redirects::Follow
                                                : sorvane::HttpRequest::Redirects::Refuse;
    const bool allPages = sorvane::refreshCatalogue(*client_, site_, jobs_, sink, redirects);

    setScreenCursor(ControlsCursor::Standard);
    setControlsCursor(ControlsCursor::Standard);
    catalogueList_->endUpdate();

    statusStrip_->clearBars();
    if (!allPages)
        dialogs::showPagesFailed(*this, failedPages);
    onCheckAllClicked();
    downloadButton_->setEnabled(catalogueList_->count() > 0);
}

// ---- The download run ----

void MainWindow::onCancelClicked()
{
    engine_.requestCancel();
}

void MainWindow::giveControlsBack()
{
    statusStrip_->showFiles(0, lastRun_.total);
    statusStrip_->bytes().setPosition(0);
    saveFolderEdit_->setEnabled(true);
    // The status line keeps the run's last text, its counts, until the next
    // command; a run an error ended has none to keep.
    if (lastRun_.error)
        setStatusText(QString());
    listButton_->setEnabled(true);
    downloadButton_->setEnabled(true);
    cancelButton_->setEnabled(false);
    folderButton_->setEnabled(true);
    runInProgress_ = false;
}

void MainWindow::onDownloadClicked()
{
    setStatusText(QString()); // what the last run ended with stays until the next command
    // One run per save folder: another window or sorvane-mirror may be writing it.
    // A folder that cannot be made shows at the rows, as before.
    const QString saveRoot = SiteLayout::saveRoot(saveFolderEdit_->text());
    const FolderLock folderLock(saveRoot);
    if (folderLock.state() == FolderLock::State::HeldElsewhere) {
        dialogs::showInformation(*this, wording::folderInUseText(QString::fromStdString(LocalFiles::toNativePath(saveRoot))));
        return;
    }
    // A save folder that cannot be made is said once, before any row.
    if (folderLock.state() == FolderLock::State::Unusable) {
        dialogs::showInformation(*this, wording::folderUnusableText(saveFolderEdit_->text().trimmed(),
                                                                       wording::folderErrorText(folderLock.error())));
        return;
    }
    runInProgress_ = true;
    askNoMore_ = false; // every run asks again
    listButton_->setEnabled(false);
    downloadButton_->setEnabled(false);
    cancelButton_->setEnabled(true);
    folderButton_->setEnabled(false);
    saveFolderEdit_->setEnabled(false);
    statusStrip_->clearBars();
    setControlsCursor(ControlsCursor::Busy);
    catalogueList_->clearRowMarks();

    pacer_.begin();
    log_.append(sorvane::RunLog::startLine(QStringLiteral("sorvane"), QStringLiteral(SORVANE_VERSION), site_.siteBaseUrl(),
                                           saveFolderEdit_->text()));
    lastRun_ = engine_.run();
    // The end line's status as the command would have it: 0 every row done, 1 not.
    const bool everyRow = !lastRun_.error && !lastRun_.cancelled && lastRun_.failed == 0;
    log_.append(sorvane::RunLog::endLine(everyRow ? 0 : 1, lastRun_, lastRun_.error.value_or(QString())));
    log_.flush();
    pacer_.end();

    // An error ends the run: controls back first, then the message.
    setControlsCursor(ControlsCursor::Standard);
    if (lastRun_.error) {
        giveControlsBack();
        dialogs::showError(*this, sorvane::wording::runEndedText(), lastRun_.errorCause, *lastRun_.error,
                           engine_.lastInputs().sourceUrl);
    } else {
        dialogs::showInformation(*this, sorvane::wording::runSummaryText(lastRun_),
                                 sorvane::wording::runCountsText(lastRun_));
        giveControlsBack();
    }

    if (closePending_) {
        closePending_ = false;
        close();
    }
}

// ---- The engine's host ----

int MainWindow::rowCount()
{
    return catalogueList_->count();
}

bool MainWindow::rowChecked(int row)
{
    return catalogueList_->isChecked(row);
}

QString MainWindow::rowText(int row)
{
    return catalogueList_->rowText(row);
}

QString MainWindow::saveFolderText()
{
    return saveFolderEdit_->text();
}

void MainWindow::selectRow(int row)
{
    if (!pacer_.isPacing()) {
        catalogueList_->selectRow(row);
        return;
    }
    runView_.selectedRow = row;
}

void MainWindow::showStatus(const sorvane::RunStatus& status)
{
    const QString text = sorvane::wording::runStatusText(status);
    if (!pacer_.isPacing()) {
        setStatusText(text);
        return;
    }
    // Told at once, in order; the line takes it with the list.
    if (text == statusTold_)
        return;
    statusTold_ = text;
    runView_.status = text;
    emit statusTextChanged(text);
}

void MainWindow::showFileProgress(int done, int total)
{
    if (!pacer_.isPacing()) {
        statusStrip_->showFiles(done, total);
        return;
    }
    runView_.files = {done, total};
}

// While a row's job runs: the status line, the files bar and the marks take
// what the run reported since. Nothing is painted here; the next frame paints.
// Whatever looks at the controls (a handler, a timer, the painting) runs in the
// event loop, after this.
void MainWindow::showRunWhileFetching()
{
    if (runView_.status)
        statusStrip_->setStatusText(*std::exchange(runView_.status, std::nullopt));
    if (runView_.files) {
        const auto [done, total] = *std::exchange(runView_.files, std::nullopt);
        statusStrip_->showFiles(done, total);
    }
    for (const sorvane::RowOutcome& outcome : std::exchange(runView_.finished, {}))
        catalogueList_->setRowMark(outcome.row, outcomeMarks_.forResult(outcome.result),
                                   sorvane::wording::outcomeToolTip(outcome));
}

// Each frame, and when the pacing ends (the failure question, the run's end):
// the selection too, the latest only. Selecting a row costs more than the
// fetch of an up-to-date row on a near server, and grows with the catalogue.
void MainWindow::showRunOnFrame()
{
    showRunWhileFetching();
    if (runView_.selectedRow >= 0)
        catalogueList_->selectRow(std::exchange(runView_.selectedRow, -1));
}

// While a run paces the painting, the window's paint requests wait for the frame.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event)
{
    return pacer_.holds(*event) || QWidget::event(event);
}

void MainWindow::rowFinished(const sorvane::RowOutcome& outcome)
{
    for (const QString& retry : sorvane::RunLog::retryLinesFor(outcome))
        log_.append(retry);
    log_.append(sorvane::RunLog::lineFor(outcome));
    runView_.finished.push_back(outcome);
    if (!pacer_.isPacing())
        showRunOnFrame();
}

void MainWindow::beginBytes(std::int64_t announcedSize)
{
    statusStrip_->bytes().begin(announcedSize);
}

void MainWindow::showBytes(std::int64_t received)
{
    statusStrip_->bytes().show(received);
}

} // namespace sorvane
