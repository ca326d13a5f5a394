// The main window on the real toolkit (offscreen): layout, initial states,
// control-state rules, cursors, settings and the folder picker.

#include "gui/MainWindow.h"
#include "gui/CheckListBox.h"
#include "gui/OutcomeMarks.h"
#include "support/WindowControls.h"
#include "support/EnvScope.h"
#include "support/ModalDialogs.h"
#include "support/MainWindowProbe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using sorvane::CheckListBox;
using sorvane::ControlsCursor;
using sorvane::MainWindow;
using sorvane::test::ModalDialogs;
using sorvane::test::waitUntil;

using sorvane::test::C;
namespace {

// The fields are filled by position, here and in the calls of expectStates(). button1 to button5
// are List, Download, Cancel, Check all and Uncheck all; speed is the "..." button and edit the
// save folder.
struct ControlStates {
    bool list, button1, button2, button3, button4, button5, speed, edit;
};

ControlStates statesOf(const MainWindow& window)
{
    // isEnabled() is also false for a child of a disabled parent, so this reads what the user can
    // really operate. The order must match the fields of ControlStates.
    return {C(window).catalogueList->isEnabled(), C(window).listButton->isEnabled(), C(window).downloadButton->isEnabled(), C(window).cancelButton->isEnabled(),
            C(window).checkAllButton->isEnabled(),       C(window).uncheckAllButton->isEnabled(), C(window).folderButton->isEnabled(),
            C(window).saveFolderEdit->isEnabled()};
}

// Compares with EXPECT throughout, so one run reports each control that differs. The labels name
// the control, since the printed values are mere booleans.
void expectStates(const MainWindow& window, const ControlStates& want)
{
    const ControlStates got = statesOf(window);
    EXPECT_EQ(got.list, want.list) << "CheckListBox1";
    EXPECT_EQ(got.button1, want.button1) << "Button1";
    EXPECT_EQ(got.button2, want.button2) << "Button2";
    EXPECT_EQ(got.button3, want.button3) << "Button3";
    EXPECT_EQ(got.button4, want.button4) << "Button4";
    EXPECT_EQ(got.button5, want.button5) << "Button5";
    EXPECT_EQ(got.speed, want.speed) << "SpeedButton1";
    EXPECT_EQ(got.edit, want.edit) << "LabeledEdit1";
}

// Gives each test a folder, a settings path and a home of its own, so neither the user's real
// settings nor another test's saved ones can reach the window. SetUp() must have run before a
// window is made, since the window gets its first save folder from that home.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running with no usable folder.
        ASSERT_TRUE(dir.isValid());
        iniPath = dir.filePath("sorvane.ini");
        // A home of the test's own, whose user folders name the downloads folder.
        home = std::make_unique<sorvane::test::EnvScope>("HOME", dir.filePath("home").toUtf8().constData());
        // Unset, because a value from the test machine would take the place of $HOME/.config, and
        // the user-dirs file written below would not be read.
        config = std::make_unique<sorvane::test::EnvScope>("XDG_CONFIG_HOME", nullptr);
        ASSERT_TRUE(QDir().mkpath(dir.filePath("home/.config")));
        QFile dirs(dir.filePath("home/.config/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        // With HOME at <dir>/home this names <dir>/home/Fetched, and the window is expected to add
        // its own folder: <dir>/home/Fetched/sorvane. Only home/.config is created, so the window
        // has to name a save folder that doesn't exist yet.
        dirs.write("# written by the test\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
        firstFolder = dir.filePath("home/Fetched/sorvane");
    }

    std::unique_ptr<MainWindow> makeWindow(bool show = true)
    {
        auto form = std::make_unique<MainWindow>(QStringLiteral("http://127.0.0.1:9/"), iniPath);
        if (show) {
            form->show();
            // EXPECT, since a function that returns a value can't use ASSERT. The wait matters to
            // callers that read the position or the focus straight away.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        }
        return form;
    }

    void writeIni(const QByteArray& bytes)
    {
        // Opened without the Text flag, so the bytes and their CR LF reach the file as given;
        // earlier content is dropped. If the ASSERT fails, it leaves this helper only and the test
        // goes on.
        QFile file(iniPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray readIni() const
    {
        QFile file(iniPath);
        // A file that can't be opened reads as empty, which the comparisons with expected content
        // then report.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A real click on the check box of a row.
    static void clickRowCheckBox(MainWindow& window, int row)
    {
        // The click goes to the viewport, so the row's rectangle is used in the viewport's
        // coordinates. 9 pixels in from the left hits the box and not the text beside it.
        const QRect rect = C(window).catalogueList->rowRect(row);
        QTest::mouseClick(C(window).catalogueList->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 9, rect.center().y()));
    }

    // Declared first and so destroyed last: the HOME scope ends before the folder it points to is
    // removed.
    QTemporaryDir dir;
    QString iniPath;
    // Held by pointer because its value needs the folder's path, which SetUp() checks before it
    // uses it.
    std::unique_ptr<sorvane::test::EnvScope> home;
    std::unique_ptr<sorvane::test::EnvScope> config;
    QString firstFolder; // the save folder of a first start
};

TEST_F(WindowTest, FirstStartShowsInitialStatesCentredWithListButtonFocused)
{
    auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), "Sorvane");
    EXPECT_EQ(window->size(), QSize(346, 410));
    // The first start names the user's downloads folder, not a folder of another system.
    EXPECT_EQ(C(window).saveFolderEdit->text(), firstFolder);
    EXPECT_EQ(MainWindowProbe(*window).SaveFolderName(), firstFolder);
    EXPECT_EQ(MainWindowProbe(*window).IniFileName(), iniPath);
    EXPECT_TRUE(C(window).statusLabel->text().isEmpty());
    EXPECT_EQ(C(window).catalogueList->count(), 0);
    // With no rows there is nothing to download, cancel, check or uncheck, so those four buttons
    // are off. The list, List, the folder button and the edit are on.
    expectStates(*window, {true, true, false, false, false, false, true, true});
    // A widget has the focus only while its window is the active one, and activation arrives
    // through events, hence the wait.
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(waitUntil([&] { return C(window).listButton->hasFocus(); }, 2000));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = window->frameGeometry();
    // Centred with integer division: a frame 346 wide on a screen 800 wide that starts at 0 stands
    // at (800 - 346) / 2 = 227. The max() keeps the left or top edge on the screen when the frame
    // is larger than the screen and the difference turns negative.
    EXPECT_EQ(frame.left(), std::max(screen.left(), (screen.width() - frame.width()) / 2));
    EXPECT_EQ(frame.top(), std::max(screen.top(), (screen.height() - frame.height()) / 2));

    // Title bar: system menu and close button only.
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // Captions and tab order.
    EXPECT_EQ(C(window).listButton->text(), "一覧取得");
    EXPECT_EQ(C(window).downloadButton->text(), "ダウンロード");
    EXPECT_EQ(C(window).cancelButton->text(), "キャンセル");
    EXPECT_EQ(C(window).checkAllButton->text(), "全てチェック");
    EXPECT_EQ(C(window).uncheckAllButton->text(), "全チェック解除");
    EXPECT_EQ(C(window).saveFolderLabel->text(), "保存先 ");
    EXPECT_EQ(C(window).folderButton->text(), "...");
    // StrongFocus accepts Tab as well as a click. The tab orders below count on this button being
    // a stop.
    EXPECT_EQ(C(window).folderButton->focusPolicy(), Qt::StrongFocus);

    // Tab skips the disabled buttons; with every control enabled it visits all
    // in order, the "..." button right after the folder edit.
    const auto tabOrder = [&] {
        // Starts at the list and records where each of nine Tabs leads. Four controls are enabled
        // at first, so nine steps make two full rounds and one more. With all eight enabled they
        // make one round and the step back to List, which shows that the order closes into a ring.
        // Each key goes to the widget that has the focus at that moment.
        std::vector<QWidget*> seen;
        C(window).catalogueList->setFocus();
        for (int i = 0; i < 9; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen.push_back(QApplication::focusWidget());
        }
        return seen;
    };
    EXPECT_EQ(tabOrder(), (std::vector<QWidget*>{C(window).listButton, C(window).saveFolderEdit, C(window).folderButton, C(window).catalogueList,
                                                 C(window).listButton, C(window).saveFolderEdit, C(window).folderButton, C(window).catalogueList,
                                                 C(window).listButton}));
    // Enabled by hand, past the window's own rules, only to make them stops in the tab order.
    for (QWidget* w : std::initializer_list<QWidget*>{C(window).downloadButton, C(window).cancelButton, C(window).checkAllButton, C(window).uncheckAllButton})
        w->setEnabled(true);
    EXPECT_EQ(tabOrder(), (std::vector<QWidget*>{C(window).listButton, C(window).downloadButton, C(window).cancelButton, C(window).checkAllButton, C(window).uncheckAllButton,
                                                 C(window).saveFolderEdit, C(window).folderButton, C(window).catalogueList, C(window).listButton}));
}

TEST_F(WindowTest, LayoutFollowsTheDesignAndStretchesWithTheWindow)
{
    auto window = makeWindow();
    // The three strips fill the 410 pixels without a gap: 88 for the commands, 260 for the list,
    // 62 for the status.
    EXPECT_EQ(C(window).commandPanel->geometry(), QRect(0, 0, 346, 88));
    EXPECT_EQ(C(window).catalogueList->geometry(), QRect(0, 88, 346, 260));
    EXPECT_EQ(C(window).statusPanel->geometry(), QRect(0, 348, 346, 62));
    EXPECT_EQ(C(window).downloadButton->geometry(), QRect(84, 4, 75, 25));
    EXPECT_EQ(C(window).uncheckAllButton->geometry(), QRect(98, 60, 90, 25));
    EXPECT_EQ(C(window).saveFolderEdit->geometry(), QRect(51, 35, 262, 21));
    EXPECT_EQ(C(window).folderButton->geometry(), QRect(316, 34, 23, 22));
    EXPECT_EQ(C(window).fileBar->geometry(), QRect(6, 22, 334, 16));
    EXPECT_EQ(C(window).byteBar->geometry(), QRect(6, 40, 334, 16));
    // The label's width depends on the font, so only its limit is checked: it must not run past
    // 51, where the edit begins.
    EXPECT_LE(C(window).saveFolderLabel->geometry().right(), 51);

    // 100 pixels more each way. The list takes the whole height (260 to 360) and the status strip
    // moves down (348 to 448). The edit and the byte bar grow in width (262 to 362, 334 to 434),
    // the "..." button moves from 316 to 416, and Download stays where it is.
    window->resize(446, 510);
    ASSERT_TRUE(waitUntil([&] { return window->width() == 446; }));
    EXPECT_EQ(C(window).commandPanel->geometry(), QRect(0, 0, 446, 88));
    EXPECT_EQ(C(window).catalogueList->geometry(), QRect(0, 88, 446, 360));
    EXPECT_EQ(C(window).statusPanel->geometry(), QRect(0, 448, 446, 62));
    EXPECT_EQ(C(window).saveFolderEdit->geometry(), QRect(51, 35, 362, 21));
    EXPECT_EQ(C(window).folderButton->geometry(), QRect(416, 34, 23, 22));
    EXPECT_EQ(C(window).byteBar->geometry(), QRect(6, 40, 434, 16));
    EXPECT_EQ(C(window).downloadButton->geometry(), QRect(84, 4, 75, 25));
}

// Each step is applied to a list of three rows; the states after it are checked.
TEST_F(WindowTest, ControlStateRules)
{
    auto window = makeWindow();
    for (const char* entry : {"Tarvo/zip/a.zip", "Tarvo/zip/b.zip", "Tarvo/zip/c.zip"})
        C(window).catalogueList->addRow(QString::fromLatin1(entry));

    int clickChecks = 0;
    // Counts only what the user toggles. The last steps depend on changes made in code leaving
    // this number alone.
    QObject::connect(C(window).catalogueList, &CheckListBox::userToggledCheck, [&] { ++clickChecks; });

    // The steps build on one another: each starts from the checks and button states that the one
    // before left, so they can't be reordered or removed singly. clickChecks is the running total,
    // not the count for one step.
    struct Step {
        const char* name;
        std::function<void(MainWindow&)> act;
        bool button2, button4, button5;
        std::vector<bool> checks;
        int clickChecks; // ClickCheck raised so far
    };
    // A user's toggle moves only Download, which is on while at least one row is checked. Check
    // all and Uncheck all change when one of them is carried out: after the user unchecks the last
    // row by hand, Check all is still off and Uncheck all still on. Changes made in code move no
    // button, so Download stays on after row 1 is unchecked that way.
    const std::vector<Step> steps = {
        {"check all (as List runs it)", [](MainWindow& w) { w.onCheckAllClicked(); }, true, false, true, {true, true, true}, 0},
        {"user unchecks row 1", [](MainWindow& w) { clickRowCheckBox(w, 1); }, true, false, true, {true, false, true}, 1},
        {"user unchecks row 0", [](MainWindow& w) { clickRowCheckBox(w, 0); }, true, false, true, {false, false, true}, 2},
        {"user unchecks the last checked row", [](MainWindow& w) { clickRowCheckBox(w, 2); }, false, false, true,
         {false, false, false}, 3},
        {"user checks row 2", [](MainWindow& w) { clickRowCheckBox(w, 2); }, true, false, true, {false, false, true}, 4},
        {"uncheck all", [](MainWindow& w) { C(w).uncheckAllButton->click(); }, false, true, false, {false, false, false}, 4},
        {"space bar checks the current row",
         [](MainWindow& w) {
             // Space acts on the current row, so row 1 is selected first. The toggle counts as the
             // user's, as a click does, and raises the total from 4 to 5.
             C(w).catalogueList->setFocus();
             C(w).catalogueList->selectRow(1);
             QTest::keyClick(C(w).catalogueList->viewport(), Qt::Key_Space);
         },
         true, true, false, {false, true, false}, 5},
        {"a change made in code raises nothing", [](MainWindow& w) { C(w).catalogueList->setChecked(1, false); }, true, true,
         false, {false, false, false}, 5},
        {"check all in code raises nothing", [](MainWindow& w) { C(w).catalogueList->checkAll(true); }, true, true, false,
         {true, true, true}, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(*window);
        // Lets events still queued by the step run before the states are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(C(window).downloadButton->isEnabled(), step.button2);
        EXPECT_EQ(C(window).checkAllButton->isEnabled(), step.button4);
        EXPECT_EQ(C(window).uncheckAllButton->isEnabled(), step.button5);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(C(window).catalogueList->isChecked(i), step.checks[static_cast<std::size_t>(i)]) << "row " << i;
        EXPECT_EQ(clickChecks, step.clickChecks);
    }
}

TEST_F(WindowTest, BusyCursorShowsOverTheListAndPanelsButNotOverTheControls)
{
    auto window = makeWindow();
    MainWindowProbe probe(*window);
    probe.SetControlsCursor(ControlsCursor::Busy);
    EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(C(window).catalogueList->cursor().shape(), Qt::WaitCursor);
    // The viewport is a widget of its own that covers the list's rows, and it is what the mouse is
    // over, so its cursor is checked besides the list's.
    EXPECT_EQ(C(window).catalogueList->viewport()->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(C(window).statusPanel->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(C(window).commandPanel->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(C(window).statusLabel->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(C(window).folderButton->cursor().shape(), Qt::WaitCursor);
    // A widget without a cursor of its own shows its parent's. These stand on panels that now have
    // the wait cursor, so they must carry an arrow explicitly. The "..." button is the exception
    // among the buttons and shows the wait cursor.
    for (QWidget* w : std::initializer_list<QWidget*>{C(window).listButton, C(window).downloadButton, C(window).cancelButton, C(window).checkAllButton, C(window).uncheckAllButton,
                                                      C(window).fileBar, C(window).byteBar})
        EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor) << w->objectName().toStdString();
    // The edit keeps its text cursor while the window is busy.
    EXPECT_EQ(C(window).saveFolderEdit->cursor().shape(), Qt::IBeamCursor);

    probe.SetControlsCursor(ControlsCursor::Standard);
    for (QWidget* w : std::initializer_list<QWidget*>{window.get(), C(window).catalogueList, C(window).statusPanel, C(window).commandPanel, C(window).statusLabel,
                                                      C(window).folderButton, C(window).cancelButton})
        EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor) << w->objectName().toStdString();
}

// edit may be the marker "<first folder>", which the loop replaces with the fixture's path.
// position is x, y, that is FormLeft, FormTop, and is not looked at when centred is set.
struct LoadCase {
    const char* name;
    QByteArray content;
    // Kept apart from empty content because the two load differently: without a file the window is
    // centred and names the first folder, while an empty file gives an empty edit and the position
    // 0, 0.
    bool noFile; // no settings file at all
    QString edit;
    QPoint position;
    bool centred;
};

TEST_F(WindowTest, SettingsLoad)
{
    // Traced: FormTop=0x64 is read as hexadecimal, 100, and FormLeft=-1200 is moved to 0, which
    // gives {0, 100}. "abc" reads as 0. The section and key names match in any letter case, so
    // formleft=40 still gives x = 40. A value in double quotes keeps its outer blanks.
    const std::vector<LoadCase> cases = {
        {"no file", {}, true, "<first folder>", {}, true},
        {"empty file", "", false, "", {0, 0}, false},
        {"section with folder only", "[AppInfo]\r\nDefaultDir=/srv/mirror\r\n", false, "/srv/mirror", {0, 0}, false},
        // A left edge off every screen (saved with a monitor that is gone) is moved onto the screen.
        {"hexadecimal top, negative left off the screen",
         "[AppInfo]\r\nDefaultDir=/data\r\nFormTop=0x64\r\nFormLeft=-1200\r\n", false, "/data", {0, 100}, false},
        {"letters read as 0", "[appinfo]\r\ndefaultdir=x\r\nformtop=abc\r\nformleft=40\r\n", false, "x", {40, 0},
         false},
        {"blanks kept by quotes", "[AppInfo]\r\nDefaultDir=\" /a b \"\r\nFormTop=10\r\nFormLeft=20\r\n", false,
         " /a b ", {20, 10}, false},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the file of the case before has to go, or the case without
        // a file would load it.
        QFile::remove(iniPath);
        if (!c.noFile)
            writeIni(c.content);
        auto window = makeWindow();
        EXPECT_EQ(C(window).saveFolderEdit->text(), c.edit == "<first folder>" ? firstFolder : c.edit);
        // The settings fill the edit only. SaveFolderName stays at the first folder here whatever
        // the file says; a folder confirmed in the picker does change it.
        EXPECT_EQ(MainWindowProbe(*window).SaveFolderName(), firstFolder);
        if (c.centred) {
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            EXPECT_EQ(window->frameGeometry().left(), std::max(0, (screen.width() - window->frameGeometry().width()) / 2));
        } else {
            EXPECT_EQ(window->pos(), c.position);
        }
        // Hidden and not closed, since closing is what writes the settings file.
        window->hide();
    }
}

TEST_F(WindowTest, SettingsSavedOnCloseKeepBlanksAndOtherContent)
{
    // The keys are in an unusual order and FormTop is absent, to show what saving does with a file
    // that is already there.
    writeIni("; mine\r\n[Other]\r\nKey=1\r\n[AppInfo]\r\nFormLeft=5\r\nDefaultDir=old\r\n");
    auto window = makeWindow();
    C(window).saveFolderEdit->setText(" /srv/my mirror ");
    window->move(120, 77);
    // The position is saved on close, so the move must have taken effect first.
    ASSERT_TRUE(waitUntil([&] { return window->pos() == QPoint(120, 77); }));
    EXPECT_TRUE(window->close());
    // Keys already in the file are rewritten where they stand, so FormLeft still comes before
    // DefaultDir; FormTop, which was not there, is added at the end of the section. The comment
    // and the other section stay as they were. The folder is written with its blanks and without
    // quotes.
    EXPECT_EQ(readIni(),
              QByteArray("; mine\r\n[Other]\r\nKey=1\r\n[AppInfo]\r\nFormLeft=120\r\nDefaultDir= /srv/my mirror \r\n"
                         "FormTop=77\r\n"));

    // The next start reads the value back as the profile functions do: blanks trimmed.
    auto again = makeWindow();
    // The blanks are in the file but not in quotes, so reading drops them: the folder does not
    // survive the round trip unchanged, while the position does.
    EXPECT_EQ(C(again).saveFolderEdit->text(), "/srv/my mirror");
    EXPECT_EQ(again->pos(), QPoint(120, 77));
}

TEST_F(WindowTest, NewSettingsFileHoldsTheThreeKeysInOrder)
{
    auto window = makeWindow();
    C(window).saveFolderEdit->setText("");
    // move() takes x, then y, so 10, 20 has to come out as FormLeft=10 and FormTop=20, with the
    // top written first.
    window->move(10, 20);
    ASSERT_TRUE(waitUntil([&] { return window->pos() == QPoint(10, 20); }));
    EXPECT_TRUE(window->close());
    // An empty folder is written as a key with no value, not left out.
    EXPECT_EQ(readIni(), QByteArray("[AppInfo]\r\nDefaultDir=\r\nFormTop=20\r\nFormLeft=10\r\n"));
}

TEST_F(WindowTest, UnwritableSettingsFileNeverKeepsTheWindowOpen)
{
    // The settings path names a folder: the write fails, the window says so
    // once and closes all the same.
    ASSERT_TRUE(QDir().mkpath(iniPath));
    auto window = makeWindow();
    ModalDialogs dialogs;
    // Queued before close(), because the message is shown and answered while close() is still
    // running.
    dialogs.expect(ModalDialogs::pressButton("OK"));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    // The failed write must also leave the folder at that path as it was.
    EXPECT_TRUE(QFileInfo(iniPath).isDir());
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, QString::fromUtf8("設定を保存できませんでした\r\n") + iniPath);
    window->close(); // closing again asks nothing more
    EXPECT_EQ(dialogs.seen().size(), 1u);
}

TEST_F(WindowTest, FolderPickerConfirmSetsTheEditAndCancelChangesNothing)
{
    QTemporaryDir root;
    const QString chosen = root.filePath("mirror");
    ASSERT_TRUE(QDir().mkpath(chosen + "/inner"));

    auto window = makeWindow();
    // Blanks and a tab around the path show that the picker trims its starting folder, while the
    // edit keeps them until a choice is confirmed.
    C(window).saveFolderEdit->setText("  " + chosen + " \t");

    ModalDialogs dialogs;
    QString initialSelection;
    QString title;
    bool dirsOnly = false;
    QFont dialogFont;
    // Runs while click() is inside the dialog. What the checks need is copied to locals here,
    // since the dialog is not available once click() has returned. An ASSERT in here leaves only
    // this handler, not the test.
    dialogs.expect([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        title = dialog->windowTitle();
        dialogFont = dialog->font();
        dirsOnly = dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
        // value(0) gives an empty string when nothing is selected, where an index would be out of
        // range.
        initialSelection = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    C(window).folderButton->click();
    EXPECT_EQ(title, "保存先フォルダの指定");
    EXPECT_TRUE(dirsOnly);
    // In the window's font, not the desktop's.
    EXPECT_EQ(dialogFont.family(), window->font().family());
    EXPECT_EQ(dialogFont.pixelSize(), window->font().pixelSize());
    EXPECT_EQ(QDir(initialSelection).absolutePath(), QDir(chosen).absolutePath()); // blanks ignored
    EXPECT_EQ(C(window).saveFolderEdit->text(), "  " + chosen + " \t");                      // cancel: unchanged

    dialogs.expect([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // The directory is set first, so that the selection is made inside it.
        dialog->setDirectory(chosen);
        dialog->selectFile(chosen + "/inner");
        // accept() is public in QDialog. It is virtual, so the file dialog's own version still
        // runs and takes over the selection.
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept is protected
    });
    C(window).folderButton->click();
    EXPECT_EQ(C(window).saveFolderEdit->text(), QDir(chosen + "/inner").absolutePath());
    // Confirming sets both the edit and SaveFolderName, each to the same absolute path.
    EXPECT_EQ(MainWindowProbe(*window).SaveFolderName(), QDir(chosen + "/inner").absolutePath());
    EXPECT_EQ(dialogs.unexpected(), 0);
}

TEST_F(WindowTest, FolderPickerWithAMissingFolderPreselectsNothing)
{
    auto window = makeWindow();
    C(window).saveFolderEdit->setText("/no/such/folder/here");
    ModalDialogs dialogs;
    QStringList selection;
    dialogs.expect([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        selection = dialog->selectedFiles();
        dialog->reject();
    });
    C(window).folderButton->click();
    // The dialog may report a folder of its own choice or nothing at all; the test only requires
    // that it doesn't offer the one that isn't there.
    for (const QString& s : selection)
        EXPECT_FALSE(s.startsWith("/no/such")) << s.toStdString();
    EXPECT_EQ(C(window).saveFolderEdit->text(), "/no/such/folder/here");
}

// Qt's own texts of the picker are Japanese, and it opens on the edit's folder
// each time, naming the folder chosen last.
TEST_F(WindowTest, FolderPickerSpeaksJapaneseAndOpensOnTheEditsFolder)
{
    QTemporaryDir root;
    const QString first = root.filePath("first");
    const QString second = root.filePath("second");
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    auto window = makeWindow();
    C(window).saveFolderEdit->setText(first);

    struct Seen {
        QString typeLabel;
        QString nameField;
        QString directory;
    };
    // Makes a handler that fills the given Seen from the open dialog. It holds a reference, so the
    // Seen must outlive the handler; atFirst and atSecond are locals of the test and do.
    const auto look = [](Seen& seen) {
        return [&seen](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            if (auto* label = dialog->findChild<QLabel*>("fileTypeLabel"))
                seen.typeLabel = label->text();
            if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit"))
                seen.nameField = field->text();
            seen.directory = dialog->directory().absolutePath();
        };
    };
    Seen atFirst, atSecond;
    ModalDialogs dialogs;
    dialogs.expect([&](QWidget* w) {
        // Looks before the directory and selection are changed below, so that it records how the
        // dialog opened.
        look(atFirst)(w);
        auto* dialog = qobject_cast<QFileDialog*>(w);
        dialog->setDirectory(root.path());
        dialog->selectFile(second);
        static_cast<QDialog*>(dialog)->accept();
    });
    C(window).folderButton->click();
    // Fatal, because the second look only means something if the first choice has reached the
    // edit.
    ASSERT_EQ(C(window).saveFolderEdit->text(), QDir(second).absolutePath());
    dialogs.expect([&](QWidget* w) {
        look(atSecond)(w);
        static_cast<QDialog*>(w)->reject();
    });
    C(window).folderButton->click();

    const QString english = QStringLiteral("Files of type:");
    EXPECT_EQ(atFirst.typeLabel, QCoreApplication::translate("QFileDialog", "Files of type:"));
    // translate() returns the English source when no translation is loaded, so the equality above
    // would hold without any Japanese text. This line rules that out.
    EXPECT_NE(atFirst.typeLabel, english) << "Qt's Japanese texts are not loaded";
    // The picker names the folder by its last part and stands in the folder above it: for
    // <root>/second the field holds "second" and the directory is <root>.
    EXPECT_EQ(atFirst.nameField, "first");
    EXPECT_EQ(atSecond.nameField, "second");
    EXPECT_EQ(atSecond.directory, QDir(root.path()).absolutePath());
    EXPECT_EQ(dialogs.unexpected(), 0);
}

} // namespace

namespace {

// Run as gui.SmallScreenAtScale2 on a 1280 x 800 offscreen screen at scale 2:
// the designed window is taller than the screen and a saved position lies off
// it; the window fits the available area anyway.
TEST(SmallScreen, WindowKeepsInsideTheAvailableArea)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The screen size and scale are fixed when the process starts, so the test can't set them up
    // itself and is skipped in an ordinary run.
    if (qgetenv("QT_SCALE_FACTOR") != "2")
        GTEST_SKIP() << "runs as gui.SmallScreenAtScale2";
    // Checks the setup before anything else: 400 logical pixels times 2 are 800. The designed
    // height of 410 is therefore 10 more than the screen has.
    ASSERT_EQ(qRound(screen->geometry().height() * screen->devicePixelRatio()), 800);
    const QRect area = screen->availableGeometry();

    QTemporaryDir dir;
    // An empty value stands for no settings file. The other puts the corner at 900, 700, beyond
    // the 640 x 400 logical screen on both axes.
    for (const QByteArray& saved : {QByteArray(), QByteArray("[AppInfo]\r\nFormTop=700\r\nFormLeft=900\r\n")}) {
        SCOPED_TRACE(saved.isEmpty() ? "no settings" : "saved off the screen");
        const QString ini = dir.filePath("s.ini");
        // Both rounds use the same path, so whatever the first one may have left is removed.
        QFile::remove(ini);
        if (!saved.isEmpty()) {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(saved);
        }
        MainWindow window(QStringLiteral("http://127.0.0.1:9/"), ini);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(area.contains(window.geometry())) << window.geometry().y() << "+" << window.geometry().height()
                                                      << " in " << area.height();
        // The window may shrink to fit the screen, but not below its own minimum.
        EXPECT_GE(window.height(), window.minimumHeight());
        // The lower strip with its bars stays visible.
        EXPECT_TRUE(window.rect().contains(C(&window).statusPanel->geometry()));
    }
}

} // namespace

namespace {

// The program carries its icon inside, also when run from the build folder
// with no icon theme installed: every size of it is there.
TEST(ApplicationIcon, EverySizeIsBuiltIn)
{
    // Fatal and first, so that a resource which isn't linked in is reported as such and not as
    // three absent sizes.
    ASSERT_TRUE(QFile::exists(":/sorvane/sorvane-48.png")) << "the icon's resource is not linked in";
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (const int size : {48, 128, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

} // namespace

namespace {

// The marks tell the outcomes apart by shape, not only by colour, and keep a
// light rim and a dark core so they show on a selected row as on a plain one.
TEST(OutcomeMarks, ShapesDifferAndStandOutWhenSelected)
{
    sorvane::OutcomeMarks marks;
    const sorvane::RowResult results[] = {sorvane::RowResult::Fetched, sorvane::RowResult::UpToDate,
                                          sorvane::RowResult::Failed};
    std::vector<QImage> shapes;
    for (const auto result : results) {
        SCOPED_TRACE(static_cast<int>(result));
        // Drawn in Selected mode because an icon's pixmap can be tinted there. Converting to
        // ARGB32 gives plain 8-bit channels, so the thresholds below mean the same whatever format
        // the pixmap had.
        const QImage selected = marks.forResult(result).pixmap(12, QIcon::Selected).toImage().convertToFormat(QImage::Format_ARGB32);
        QImage shape(selected.size(), QImage::Format_Grayscale8);
        int light = 0, dark = 0;
        for (int y = 0; y < selected.height(); ++y) {
            for (int x = 0; x < selected.width(); ++x) {
                const QColor color = selected.pixelColor(x, y);
                // Reduces each pixel to covered or not: alpha above 128 turns white, the rest
                // black. Colour is gone from the result, so two marks that differ in colour alone
                // would compare as equal. The loops write the whole image, which starts
                // uninitialised.
                shape.setPixel(x, y, color.alpha() > 128 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
                // Only nearly opaque pixels count. A grey above 220 belongs to the rim, one below
                // 140 to the core, and values between, such as blended edges, to neither. At least
                // five of each are needed.
                if (color.alpha() > 200 && qGray(color.rgb()) > 220)
                    ++light;
                if (color.alpha() > 200 && qGray(color.rgb()) < 140)
                    ++dark;
            }
        }
        EXPECT_GT(light, 4);
        EXPECT_GT(dark, 4);
        shapes.push_back(shape);
    }
    // Three marks make three pairs, and each pair must differ.
    EXPECT_NE(shapes[0], shapes[1]);
    EXPECT_NE(shapes[0], shapes[2]);
    EXPECT_NE(shapes[1], shapes[2]);
}

TEST_F(WindowTest, TheListCarriesTheKeyToTheMarks)
{
    auto window = makeWindow();
    // The marks follow the outcomes fetched, up to date and failed, parted by full-width spaces.
    // The comparison is exact, so a change to a mark or its wording has to be made here too.
    EXPECT_EQ(C(window).catalogueList->toolTip(), QString::fromUtf8("印: ✓ 取得しました　○ 最新です　✕ 失敗しました"));
}

// Enter presses the focused button as Space does.
TEST_F(WindowTest, EnterPressesTheFocusedButton)
{
    auto window = makeWindow();
    window->activateWindow();
    for (const char* row : {"Tarvo/zip/A.zip", "Tarvo/zip/B.zip"})
        C(window).catalogueList->addRow(row);
    // Adding rows in code leaves both buttons disabled, and a disabled button takes neither focus
    // nor key.
    C(window).checkAllButton->setEnabled(true);
    C(window).uncheckAllButton->setEnabled(true);
    // Key_Return is the main key, Key_Enter the one on the keypad; Qt reports them as different
    // keys. Each round ends with the rows unchecked, and carrying out Uncheck all turns Check all
    // on again, so the second key starts from the same state as the first.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        C(window).checkAllButton->setFocus();
        QTest::keyClick(C(window).checkAllButton, key);
        EXPECT_TRUE(C(window).catalogueList->isChecked(0));
        EXPECT_TRUE(C(window).catalogueList->isChecked(1));
        C(window).uncheckAllButton->setFocus();
        QTest::keyClick(C(window).uncheckAllButton, key);
        EXPECT_FALSE(C(window).catalogueList->isChecked(0));
        EXPECT_FALSE(C(window).catalogueList->isChecked(1));
    }
}

// The save folder's backslashes are drawn by the font that draws the list's
// (Japanese fonts may draw U+005C as a yen sign), in every language; the
// entry's Japanese names still have the window's font to fall back on.
TEST_F(WindowTest, SaveFolderEntryDrawsBackslashesAsTheListDoes)
{
    auto window = makeWindow();
    const QFont entry = C(window).saveFolderEdit->font();
    const QFont list = C(window).catalogueList->font();
    // QFontInfo tells which font is really used, where QFont only tells what was asked for. Two
    // equal requests could hide a substitution.
    EXPECT_EQ(QFontInfo(entry).family(), QFontInfo(list).family());
    // Without this the check above could hold simply because all three widgets use the window's
    // font.
    EXPECT_NE(QFontInfo(entry).family(), QFontInfo(window->font()).family());
    // The window's family must stay in the edit's list, for the characters that the first font
    // doesn't have.
    EXPECT_TRUE(entry.families().contains(window->font().family())) << entry.families().join(',').toStdString();
    EXPECT_EQ(entry.pixelSize(), 13);
}

} // namespace
