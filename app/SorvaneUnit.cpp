/*
 * Builds the main window and holds its window-level logic: layout, settings, closing, check-list
 * buttons, dialogs and progress bars. The constructor creates the HTTP client, the worker and the
 * widgets, connects the callbacks, and only then calls FormCreate, which writes to those widgets
 * and loads the settings. Closing goes through closeEvent and FormCloseQuery, which drops an open
 * connection and saves the settings. runInProgress_ ties the parts together: while it is set,
 * Button2 stays disabled and a close request is put off. The end of the worker reaches the
 * window's thread as a queued call that updates workerDone_.
 */
#include "app/SorvaneUnit.h"

#include "app/IniFile.h"
#include "app/TCheckListBox.h"
#include "download/ThreadComponent.h"
#include "net/FileStream.h"
#include "net/HttpClient.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

// Null while the window's constructor runs, as the entry point assigns it afterwards; the
// destructor clears it again.
TForm1* Form1 = nullptr;

namespace {

const char* const WindowFontFamily = "ＭＳ Ｐゴシック";

// The designed fonts are Windows fonts; map them to the closest ones a Linux
// desktop has, so the Japanese texts render and the metrics stay close.
void InstallFontSubstitutes()
{
    // Qt's substitution table belongs to the whole process, so one pass serves every window
    // created later.
    static bool done = false;
    if (done)
        return;
    done = true;
    QFont::insertSubstitutions(QString::fromUtf8(WindowFontFamily),
                               {"IPAPGothic", "IPAGothic", "VL PGothic", "Noto Sans CJK JP", "Droid Sans Fallback"});
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans"});
    QFont::insertSubstitutions("Courier New", {"Liberation Mono", "DejaVu Sans Mono", "IPAGothic"});
}

// The size is in pixels, not points, so text keeps its proportion to the fixed pixel geometry at
// any screen DPI.
QFont PixelFont(const char* family, int pixels)
{
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(pixels);
    return font;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setCursor(Qt::ArrowCursor); // buttons keep the standard cursor under a busy window
    return button;
}

// No geometry is set here because LayoutPanels stretches the bars with the window; 0 to 100 is
// only a starting range that SetBar replaces.
QProgressBar* MakeProgressBar(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setCursor(Qt::ArrowCursor);
    return bar;
}

// The designed client size. LayoutPanels measures stretching against this width; at the full 410
// height the list gets 410 - 88 - 62 = 260 pixels.
constexpr int ClientWidth = 346;
constexpr int ClientHeight = 410;
constexpr int TopStripHeight = 88;
constexpr int BottomStripHeight = 62;

} // namespace

// CustomizeWindowHint drops the default title bar set, so only the title, system menu and close
// button are asked for, with no minimise or maximise button.
TForm1::TForm1(const QString& siteBaseUrl, const QString& settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      site_(siteBaseUrl),
      settingsPath_(settingsPath)
{
    InstallFontSubstitutes();
    IdHTTP1 = std::make_unique<sorvane::HttpClient>();
    IdThreadComponent1 = std::make_unique<sorvane::ThreadComponent>();
    BuildLayout();

    IdHTTP1->OnWorkBegin = [this](std::int64_t max) { IdHTTP1WorkBegin(max); };
    IdHTTP1->OnWork = [this](std::int64_t count) { IdHTTP1Work(count); };
    IdThreadComponent1->OnRun = [this](sorvane::ThreadComponent&) { IdThreadComponent1Run(); };
    // Runs on the worker thread after the body has returned; the posted call
    // reaches the window after every progress update the worker posted before it.
    IdThreadComponent1->OnCompleted = [this] {
        // The queued call runs in the window's own thread, which is why workerDone_ can be a plain
        // bool. With the window as context, Qt drops a call still pending when the window is
        // destroyed.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Completed() is an acquire read of the worker's release after its
                // body: the flags it wrote are visible from here on.
                workerDone_ = IdThreadComponent1->Completed();
                // workerDone_ is already updated here, so code woken by the quit sees the new
                // value. The pointer is null when no loop is waiting.
                if (workerWait_)
                    workerWait_->quit();
            },
            Qt::QueuedConnection);
    };

    FormCreate();
}

TForm1::~TForm1()
{
    // The worker may still be running its closing steps; wait for it while the
    // window and the client it uses still exist.
    IdThreadComponent1.reset();
    // Another window may be the registered one; destroying this one must not clear that pointer.
    if (Form1 == this)
        Form1 = nullptr;
}

// Creates each widget with the window or a panel as parent, so Qt deletes them along with it.
// Widgets that depend on the window size get their geometry from LayoutPanels at the end, once all
// of them exist.
void TForm1::BuildLayout()
{
    setObjectName("Form1");
    setWindowTitle("Sorvane");
    setFont(PixelFont(WindowFontFamily, 12));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button)); // button face
    setPalette(pal);
    setAutoFillBackground(true);
    // Qt holds back the resize event of a hidden widget until it is shown, so LayoutPanels is not
    // entered here while the child pointers are still null.
    resize(ClientWidth, ClientHeight);
    // A provisional position: LoadSettings moves the window to the saved one or has the first show
    // centre it.
    move(428, 156);

    CheckListBox1 = new TCheckListBox(this);
    CheckListBox1->setObjectName("CheckListBox1");
    CheckListBox1->setFont(PixelFont("Arial", 13));
    connect(CheckListBox1, &TCheckListBox::ClickCheck, this, [this] { CheckListBox1ClickCheck(); });

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Label1 = new QLabel(QStringLiteral("Label1"), Panel1);
    Label1->setObjectName("Label1");
    Label1->setFont(PixelFont(WindowFontFamily, 13));
    Label1->move(8, 3);
    ProgressBar2 = MakeProgressBar(Panel1, "ProgressBar2");
    ProgressBar1 = MakeProgressBar(Panel1, "ProgressBar1");

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Button1 = MakeButton(Panel2, "Button1", "一覧取得", QRect(7, 4, 75, 25));
    Button2 = MakeButton(Panel2, "Button2", "ダウンロード", QRect(84, 4, 75, 25));
    Button3 = MakeButton(Panel2, "Button3", "キャンセル", QRect(161, 4, 75, 25));
    Button4 = MakeButton(Panel2, "Button4", "全てチェック", QRect(7, 60, 90, 25));
    Button5 = MakeButton(Panel2, "Button5", "全チェック解除", QRect(98, 60, 90, 25));
    LabeledEdit1 = new QLineEdit(Panel2);
    LabeledEdit1->setObjectName("LabeledEdit1");
    LabeledEdit1->setFont(PixelFont(WindowFontFamily, 13));
    LabeledEdit1->setCursor(Qt::IBeamCursor);
    LabeledEdit1Label = new QLabel(QString::fromUtf8("保存先 "), Panel2);
    LabeledEdit1Label->setObjectName("LabeledEdit1Label");
    LabeledEdit1Label->setBuddy(LabeledEdit1);
    SpeedButton1 = new QToolButton(Panel2);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setText("...");
    SpeedButton1->setFocusPolicy(Qt::NoFocus); // not a tab stop
    SpeedButton1->setAutoRaise(true);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });

    Label1->setFocusPolicy(Qt::NoFocus);
    Panel1->setFocusPolicy(Qt::NoFocus);
    Panel2->setFocusPolicy(Qt::NoFocus);
    // Each call puts its second widget right after its first, so the pairs must stay in this
    // order, each starting where the previous one ended.
    setTabOrder(CheckListBox1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, LabeledEdit1);

    LayoutPanels();
    Button1->setFocus();
}

// The strips keep their heights, the list takes the rest; the edit and both
// bars stretch with the width and the folder button keeps to the right edge.
void TForm1::LayoutPanels()
{
    const int w = width();
    const int h = height();
    Panel2->setGeometry(0, 0, w, TopStripHeight);
    // In a low window the lower strip stops beneath the upper one instead of covering it: at
    // height 120 it sits at max(88, 58) = 88 and the list height becomes 0.
    Panel1->setGeometry(0, std::max(TopStripHeight, h - BottomStripHeight), w, BottomStripHeight);
    CheckListBox1->setGeometry(0, TopStripHeight, w, std::max(0, h - TopStripHeight - BottomStripHeight));

    // Negative when the window is narrower than designed, hence the clamped widths below. At width
    // 446 extra is 100: the edit is 362 wide and the folder button moves to x = 416.
    const int extra = w - ClientWidth;
    LabeledEdit1->setGeometry(51, 35, std::max(0, 262 + extra), 21);
    SpeedButton1->setGeometry(316 + extra, 34, 23, 22);
    LabeledEdit1Label->adjustSize();
    // Ends the caption 3 pixels left of the edit and centres it on the edit's 21-pixel row;
    // adjustSize must come first, as both sums use the caption's real size.
    LabeledEdit1Label->move(51 - LabeledEdit1Label->width() - 3, 35 + (21 - LabeledEdit1Label->height()) / 2);
    ProgressBar2->setGeometry(6, 40, std::max(0, 334 + extra), 16);
    ProgressBar1->setGeometry(6, 22, std::max(0, 334 + extra), 16);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutPanels();
}

void TForm1::SetStatusText(const QString& text)
{
    // Label1 sizes itself to its text at once: the run repaints it right away.
    Label1->setText(text);
    // No layout manages the label, so without this a longer text would be cut at the old width.
    Label1->adjustSize();
}

// The list starts empty, so there is nothing yet to download, cancel or check, and those buttons
// start disabled. LoadSettings comes last so that a stored folder replaces the default in the
// edit; FSaveFolderName itself keeps the default.
void TForm1::FormCreate()
{
    SetStatusText(QString());
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    Button5->setEnabled(false);
    FSaveFolderName = QStringLiteral("D:\\000");
    LabeledEdit1->setText(FSaveFolderName);
    LoadSettings();
}

// Whether the settings file exists decides the placement: with one, the stored position is used
// and centring is off; without one, the default folder stays and showEvent centres the window.
void TForm1::LoadSettings()
{
    FIniFileName = settingsPath_.isEmpty()
                       ? sorvane::IniFile::SettingsPathFor(QCoreApplication::applicationFilePath())
                       : settingsPath_;
    const sorvane::IniFile ini(FIniFileName);
    const QFileInfo info(FIniFileName); // follows a link to its target
    if (info.exists() && info.isFile()) {
        LabeledEdit1->setText(ini.ReadString("AppInfo", "DefaultDir", QString()));
        const int top = ini.ReadInteger("AppInfo", "FormTop", 0);
        const int left = ini.ReadInteger("AppInfo", "FormLeft", 0);
        move(left, top);
        centreOnFirstShow_ = false;
    } else {
        centreOnFirstShow_ = true;
    }
}

void TForm1::SaveSettings()
{
    try {
        sorvane::IniFile ini(FIniFileName);
        ini.WriteString("AppInfo", "DefaultDir", LabeledEdit1->text());
        // x() and y() include the window frame, as does the move() in LoadSettings, so the
        // position does not drift by the title bar height from one start to the next.
        ini.WriteInteger("AppInfo", "FormTop", y());
        ini.WriteInteger("AppInfo", "FormLeft", x());
    } catch (...) {
        // A settings file that cannot be written never keeps the window open.
    }
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events also come after a hide or a restore; the window must not jump back to the centre
    // then.
    if (shown_)
        return;
    shown_ = true;
    if (centreOnFirstShow_) {
        centreOnFirstShow_ = false;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desk = screen->geometry();
            const QSize outer = frameGeometry().size();
            // On a 1920-pixel screen at x = 0, an outer width of 346 gives (1920 - 346) / 2 = 787.
            // The max keeps the left edge on the screen when the window is wider than it.
            const int left = std::max(desk.left(), desk.left() + (desk.width() - outer.width()) / 2);
            const int top = std::max(desk.top(), desk.top() + (desk.height() - outer.height()) / 2);
            move(left, top);
        }
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Only the first close request stops the transfer and saves the settings; the later one that
    // really closes the window finds closing_ set and goes straight to the run check.
    if (!closing_) {
        closing_ = true;
        bool canClose = true;
        FormCloseQuery(canClose);
    }
    if (runInProgress_) {
        // The window stays until the download run has returned; it closes then.
        closePending_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

// Without an open connection there is nothing to cancel, and only the settings are saved.
void TForm1::FormCloseQuery(bool& CanClose)
{
    (void)CanClose; // closing is never refused
    if (IdHTTP1->Connected()) {
        IdThreadComponent1->Stop();
        IdHTTP1->Disconnect();
        FIsCancel = true;
    }
    SaveSettings();
}

void TForm1::SpeedButton1Click()
{
    const QString initial = sorvane::SiteLayout::TrimBlanks(LabeledEdit1->text());

    QFileDialog dialog(this, QString::fromUtf8("保存先フォルダの指定"));
    dialog.setObjectName("SpeedButton1Dialog");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setLabelText(QFileDialog::LookIn, QString::fromUtf8("保存先フォルダの指定"));
    if (!initial.isEmpty() && QFileInfo(initial).isDir()) {
        // Opens the parent with the current folder selected, so accepting at once keeps it:
        // /home/data opens /home with data selected. A root has no parent, so the dialog opens in
        // the root itself.
        const QDir folder(initial);
        QDir parentDir = folder;
        if (parentDir.cdUp() && parentDir != folder) {
            dialog.setDirectory(parentDir);
            dialog.selectFile(folder.absolutePath());
        } else {
            dialog.setDirectory(folder);
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return;
    // Normalises the choice before it is shown, for example /tmp//x/ to /tmp/x, with the
    // platform's separators.
    FSaveFolderName = QDir::toNativeSeparators(QDir::cleanPath(chosen.first()));
    LabeledEdit1->setText(FSaveFolderName);
}

// CheckAll raises no ClickCheck, so CheckListBox1ClickCheck does not run and the button states
// have to be set here.
void TForm1::Button4Click()
{
    CheckListBox1->CheckAll(true);
    Button2->setEnabled(!runInProgress_);
    Button4->setEnabled(false);
    Button5->setEnabled(true);
}

void TForm1::Button5Click()
{
    CheckListBox1->CheckAll(false);
    Button2->setEnabled(false);
    Button4->setEnabled(true);
    Button5->setEnabled(false);
}

// Stops at the first checked row. An empty list leaves found false, which disables Button2.
void TForm1::CheckListBox1ClickCheck()
{
    bool found = false;
    for (int i = 0; i < CheckListBox1->Count() && !found; ++i)
        found = CheckListBox1->Checked(i);
    Button2->setEnabled(found && !runInProgress_);
}

// Any value other than crHourGlass gives the arrow. A child without a cursor of its own takes its
// parent's, so the labels follow their panels, while the buttons, bars and edit keep the cursors
// given to them in BuildLayout.
void TForm1::SetControlsCursor(short cursor)
{
    const QCursor shape(cursor == crHourGlass ? Qt::WaitCursor : Qt::ArrowCursor);
    setCursor(shape);
    // The window's direct children; the controls inside the panels are not visited.
    CheckListBox1->setCursor(shape);
    Panel1->setCursor(shape);
    Panel2->setCursor(shape);
    Button3->setCursor(Qt::ArrowCursor);
}

void TForm1::ShowInformation(const QString& text)
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8("情報"), text, QMessageBox::Ok, this);
    box.setObjectName("InformationBox");
    box.setDefaultButton(QMessageBox::Ok);
    box.move(x() + 50, y() + 100);
    // exec() runs a nested event loop: queued calls, such as the worker's completion, are still
    // delivered while the box is open.
    box.exec();
}

// Returns 6 to stop the remaining downloads and 5 to go on. Enter on the default button, Escape
// and closing the box all count as going on.
int TForm1::ShowFailurePrompt(const QString& entry)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8("確認"),
                    entry + QStringLiteral("\r\n") + QString::fromUtf8("のダウンロードに失敗しました"),
                    QMessageBox::NoButton, this);
    box.setObjectName("FailurePrompt");
    box.setInformativeText(QString::fromUtf8("以降のダウンロードを中止しますか ?"));
    // One role for both keeps them in this order whatever the style's button order.
    QPushButton* yes = box.addButton(QString::fromUtf8("はい(&Y)"), QMessageBox::ActionRole);
    QPushButton* ignore = box.addButton(QString::fromUtf8("無視(&I)"), QMessageBox::ActionRole);
    box.setDefaultButton(ignore);
    // With two action buttons Qt cannot pick an escape button itself, and Escape would do nothing.
    box.setEscapeButton(ignore);
    box.move(x() + 50, y() + 100);
    box.exec();
    constexpr int mrYes = 6;
    constexpr int mrIgnore = 5;
    return box.clickedButton() == yes ? mrYes : mrIgnore;
}

void TForm1::ShowError(const QString& message)
{
    QString text = message;
    // Adds a full stop only when the last character's code is above that of '.': "Not found"
    // becomes "Not found.", while a text ending in '.', '!' or ')' stays as it is. The empty check
    // protects back().
    if (!text.isEmpty() && text.back() > QChar('.'))
        text += '.';
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
    box.setObjectName("ErrorBox");
    box.exec();
}

void TForm1::SetBar(QProgressBar* bar, int maximum, int position)
{
    // A bar shows a position outside its range at the nearer end; a maximum of
    // 0 is an empty bar, not the toolkit's busy indicator.
    const int shownMax = std::max(1, maximum);
    // The range goes first because QProgressBar ignores a value outside its current range; the
    // clamp is needed for the same reason. Maximum 50 with position 80 shows 50; maximum 0 with
    // position 5 gives the range 0 to 1 and shows 0.
    bar->setRange(0, shownMax);
    bar->setValue(maximum <= 0 ? 0 : std::clamp(position, 0, shownMax));
}
