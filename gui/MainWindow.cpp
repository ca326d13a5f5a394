#include "gui/MainWindow.h"

#include "catalogue/CatalogueRefresh.h"
#include "core/Text.h"
#include "download/FolderLock.h"
#include "download/LocalFiles.h"
#include "gui/ByteProgress.h"
#include "gui/CatalogueModel.h"
#include "gui/CheckListBox.h"
#include "gui/FolderPicker.h"
#include "gui/RowMenu.h"
#include "gui/RunDialogs.h"
#include "gui/RunWording.h"
#include "gui/StatusStrip.h"
#include "gui/WindowRunHost.h"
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
#include <QKeyEvent>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
      client_(std::make_unique<HttpClient>()),
      pacer_(*this),
      placement_(*this)
{
    WindowLook::installFontSubstitutes();
    buildLayout();
    runHost_ = new WindowRunHost(*this, *catalogueList_, *statusStrip_, pacer_, [this] { return saveFolderEdit_->text(); });
    connect(runHost_, &WindowRunHost::statusTextChanged, this, &MainWindow::statusTextChanged);
    engine_ = std::make_unique<RunEngine>(*client_, site_, *runHost_, jobs_);
    // While the worker runs a job, the window thread shows what came before it:
    // List's rows, a run's reports.
    jobs_.setWhileWaiting([this] {
        addWaitingRows();
        runHost_->showRunWhileFetching();
    });
    initialiseControls();
}

// The job runner waits for a worker in its last steps while the client it uses still exists.
MainWindow::~MainWindow() = default;

void MainWindow::buildLayout()
{
    setObjectName("Form1");
    setWindowTitle("Sorvane");
    setFont(WindowLook::pixelFont(WindowLook::WindowFontFamily, 12));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button)); // button face
    setPalette(pal);
    setAutoFillBackground(true);
    setMinimumSize(MinimumWidth, MinimumHeight);
    resize(ClientWidth, ClientHeight);
    move(428, 156);

    catalogue_ = new CatalogueModel(this);
    catalogueList_ = new CheckListBox(*catalogue_, this);
    catalogueList_->setObjectName("CheckListBox1");
    catalogueList_->setToolTip(RunWording::marksLegend());
    catalogueList_->setFont(WindowLook::pixelFont(WindowLook::EntryFontFamily, 13));
    connect(catalogueList_, &CheckListBox::userToggledCheck, this, [this] { onRowCheckToggled(); });
    connect(catalogueList_, &CheckListBox::rowMenuRequested, this,
            [this](int row, const QPoint& globalPos) { showRowMenu(row, globalPos); });

    statusStrip_ = new StatusStrip(*this, pacer_);

    commandPanel_ = new QWidget(this);
    commandPanel_->setObjectName("Panel2");
    // Captions in the window's language.
    const auto button = [this](const char* name, const QString& caption, QRect geometry) {
        QPushButton* made = WindowLook::makeButton(commandPanel_, name, "", geometry);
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
    // A path's backslashes in a Latin font, which draws them as the list does
    // (Japanese fonts may draw U+005C as a yen sign); its Japanese names in the window's.
    QFont entryFont = WindowLook::pixelFont(WindowLook::EntryFontFamily, 13);
    entryFont.setFamilies({QString::fromUtf8(WindowLook::EntryFontFamily), QString::fromUtf8(WindowLook::WindowFontFamily)});
    saveFolderEdit_->setFont(entryFont);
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
    runHost_->setStatusText(text);
}

void MainWindow::initialiseControls()
{
    setStatusText(QString());
    downloadButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    checkAllButton_->setEnabled(false);
    uncheckAllButton_->setEnabled(false);
    saveFolderName_ = AppSettings::defaultSaveFolder();
    saveFolderEdit_->setText(saveFolderName_);
    loadSettings();
}

void MainWindow::loadSettings()
{
    settingsFile_ = settingsPath_.isEmpty() ? AppSettings::locate(AppSettings::pathBesideExecutable())
                                            : settingsPath_;
    const auto saved = AppSettings::load(settingsFile_);
    if (saved)
        saveFolderEdit_->setText(saved->defaultDir);
    placement_.restore(saved);
}

void MainWindow::saveSettings()
{
    AppSettings settings;
    settings.defaultDir = saveFolderEdit_->text();
    placement_.store(settings);
    // A settings file that cannot be written never keeps the window open; it says so, once.
    if (!AppSettings::save(settingsFile_, settings))
        RunDialogs::showInformation(*this, RunWording::settingsNotSavedText(settingsFile_));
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
        LocalFiles::toNativePath(SiteLayout::localPath(saveFolderEdit_->text(), entry)));
    // As the request goes out: "\\" in the entry reads as "/".
    RowMenu::exec(*this, globalPos, localFile, HttpTarget::slashesFromBackslashes(site_.downloadUrl(entry)));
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
    engine_->stop();
    if (!settingsSaved_) {
        settingsSaved_ = true;
        saveSettings();
    }
}

void MainWindow::onPickFolderClicked()
{
    const auto chosen = FolderPicker::pickFolder(*this, Text::trimControlAndBlanks(saveFolderEdit_->text()));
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
    downloadButton_->setEnabled(catalogue_->anyChecked() && !runInProgress_);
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

    statusStrip_->clearBars();
    setStatusText(QCoreApplication::translate("MainWindow", "一覧を取得しています..."));
    setScreenCursor(ControlsCursor::Busy);

    RefreshSink sink;
    sink.addRow = [this](const QString& entry) { catalogue_->stageRow(entry); };
    // Pending events are served after a row once a few milliseconds have passed
    // since they last were: a page of many rows costs no round of the loop per row.
    QElapsedTimer sinceServed;
    sinceServed.start();
    sink.keepResponsive = [this, &sinceServed] {
        if (sinceServed.elapsed() < ListServeIntervalMs)
            return;
        addWaitingRows();
        QCoreApplication::processEvents();
        sinceServed.restart();
    };
    // Page bodies move the byte bar too, against the size the last HEAD recorded.
    sink.bodyBegin = [this](std::int64_t) {
        QMetaObject::invokeMethod(
            this, [this] { statusStrip_->bytes().setMaximum(engine_->lastInputs().size); }, Qt::QueuedConnection);
    };
    sink.bodyProgress = [this](std::int64_t received) { statusStrip_->bytes().show(received); };
    QList<RunDialogs::FailedPage> failedPages;
    sink.pageFailedWith = [&failedPages](const QString& url, const PageFailure& failure) {
        failedPages.push_back({url, failure});
    };
    // Pages follow redirects once a download run has made the client follow them.
    const auto redirects = engine_->hasStarted() ? HttpRequest::Redirects::Follow
                                                : HttpRequest::Redirects::Refuse;
    const bool allPages = refreshCatalogue(*client_, site_, jobs_, sink, redirects);

    setScreenCursor(ControlsCursor::Standard);
    setControlsCursor(ControlsCursor::Standard);
    addWaitingRows(Waiting::All);
    catalogue_->shrinkToFit();
#ifdef __GLIBC__
    // The pages' text was read on worker threads, whose heaps keep what they
    // freed: the memory goes back to the system before a run begins.
    malloc_trim(0);
#endif

    statusStrip_->clearBars();
    setStatusText(QString());
    if (!allPages)
        RunDialogs::showPagesFailed(*this, failedPages);
    onCheckAllClicked();
    downloadButton_->setEnabled(catalogueList_->count() > 0);
}

// Rows read wait in the model and join the list in batches, one insertion
// each time before the window serves its events (a job's wait, List's own
// pauses) and the rest at List's end. Every insertion places all rows again;
// while a long list is placed slice by slice, the rows read meanwhile wait
// for its last slice.
void MainWindow::addWaitingRows(Waiting which)
{
    if (which == Waiting::UnlessLayingOut && catalogueList_->isLayingOut())
        return;
    catalogue_->tellStagedRows();
}

// ---- The download run ----

void MainWindow::onCancelClicked()
{
    engine_->requestCancel();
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
        RunDialogs::showInformation(*this, RunWording::folderInUseText(QString::fromStdString(LocalFiles::toNativePath(saveRoot))));
        return;
    }
    // A save folder that cannot be made is said once, before any row.
    if (folderLock.state() == FolderLock::State::Unusable) {
        RunDialogs::showInformation(*this, RunWording::folderUnusableText(saveFolderEdit_->text().trimmed(),
                                                                       RunWording::folderErrorText(folderLock.error())));
        return;
    }
    runInProgress_ = true;
    listButton_->setEnabled(false);
    downloadButton_->setEnabled(false);
    cancelButton_->setEnabled(true);
    folderButton_->setEnabled(false);
    saveFolderEdit_->setEnabled(false);
    statusStrip_->clearBars();
    setControlsCursor(ControlsCursor::Busy);

    runHost_->runBegins(site_.siteBaseUrl(), saveFolderEdit_->text());
    lastRun_ = engine_->run();
    runHost_->runEnds(lastRun_);

    // An error ends the run: controls back first, then the message.
    setControlsCursor(ControlsCursor::Standard);
    if (lastRun_.error) {
        giveControlsBack();
        RunDialogs::showError(*this, RunWording::runEndedText(), lastRun_.errorCause, *lastRun_.error,
                           engine_->lastInputs().sourceUrl);
    } else {
        RunDialogs::showSummary(*this, lastRun_);
        giveControlsBack();
    }

    if (closePending_) {
        closePending_ = false;
        close();
    }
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

} // namespace sorvane
