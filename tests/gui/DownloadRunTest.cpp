// The download run on the real window against the scripted loopback server,
// with real files in a temporary folder and the dialogs answered from the test.

#include "catalogue/SiteLayout.h"
#include "gui/MainWindow.h"
#include "gui/CheckListBox.h"
#include "support/WindowControls.h"
#include "support/TestFiles.h"
#include "download/FolderLock.h"
#include "download/RunLog.h"
#include "net/HttpClient.h"
#include "support/EnvScope.h"
#include "support/Http2Front.h"
#include "support/ModalDialogs.h"
#include "support/ShownLines.h"
#include "support/ScriptedServer.h"
#include "support/TestCertificates.h"
#include "support/TlsFront.h"
#include "support/MainWindowProbe.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <numeric>

#include <sys/stat.h>

using sorvane::CheckListBox;
using sorvane::MainWindow;
using sorvane::test::BaseInstant;
using sorvane::test::filledBody;
using sorvane::test::bodyInFlight;
using sorvane::test::Http2Front;
using sorvane::test::httpDate;
using sorvane::test::ModalDialogs;
using sorvane::test::mTime;
using sorvane::test::partFiles;
using sorvane::test::readAll;
using sorvane::test::ScriptedServer;
using sorvane::test::setMTime;
using sorvane::test::TestCertificates;
using sorvane::test::TlsFront;
using sorvane::test::waitUntil;
using sorvane::test::writeFile;

using sorvane::test::C;
namespace {

// The ampersand and its letter are part of the button's text. The checks on `prompt.buttons` and
// `defaultButton` compare the whole text, so the mnemonic must be kept here as the window writes
// it.
const QString Ignore = QString::fromUtf8("無視(&I)");
const QString Yes = QString::fromUtf8("はい(&Y)");

// Clicking Download returns only when the run has ended and its dialogs have been answered. A test
// therefore queues its answers in a ModalDialogs before the click, lets timers act while the click
// is still running, and checks files, requests and controls straight after it.
class DownloadRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // missing folder or a window that never came up.
        ASSERT_TRUE(dir.isValid());
        save = dir.filePath("mirror");
        ASSERT_TRUE(QDir().mkpath(save));
        // The settings file lies in the temporary folder, so a window never starts from the
        // settings another test left. ClosingTheWindowDuringATransferStopsTheRunThenCloses looks
        // for this same file to see that closing saved them.
        form = std::make_unique<MainWindow>(QString::fromStdString(server.baseUrl()), dir.filePath("s.ini"));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The folder goes in as text, the way a user would type it. Whatever a run writes must
        // then be found through local(), which builds its paths on the same `save`.
        C(form).saveFolderEdit->setText(save);
        // Status texts as they change during the run.
        QObject::connect(form.get(), &MainWindow::statusTextChanged, [this](const QString& t) {
            // Empty texts are left out, so the list holds only what the line said and not its
            // clearing. Tests look in it for texts that a later one has already replaced by the
            // time the click returns.
            if (!t.isEmpty())
                statuses << t;
        });
    }

    // An archive on the server: HEAD and GET answer with its bytes and date.
    void serve(const std::string& sitePath, const std::string& body, std::int64_t lastModified,
               std::function<void(ScriptedServer::Answer&)> tweakGet = {})
    {
        // A date of 0 hands over an empty text instead of a formatted date; the undated row uses
        // this to get an answer without Last-Modified. Any other value is formatted by httpDate()
        // and is later compared with the file's time.
        ScriptedServer::Answer answer = ScriptedServer::ok(body, "application/zip", lastModified ? httpDate(lastModified) : "");
        server.route("HEAD", sitePath, answer);
        // The HEAD route is set before the tweak, so a tweak changes the GET alone. With
        // `cutAfter` or `stallAfter` the HEAD still announces the full size and date, and the row
        // gets as far as its transfer before anything goes wrong.
        if (tweakGet)
            tweakGet(answer);
        server.route("GET", sitePath, answer);
    }

    // Rows are appended and earlier ones stay, so a test may call this twice with different check
    // states, and a test that loops over cases has to clear the list first.
    void addRows(std::initializer_list<const char*> entries, bool checked = true)
    {
        for (const char* e : entries) {
            C(form).catalogueList->addRow(QString::fromUtf8(e));
            // The row just added is the last one, so its index is count() - 1 however many rows
            // were there before: with two rows present, the third gets index 2.
            C(form).catalogueList->setChecked(C(form).catalogueList->count() - 1, checked);
        }
        form->onRowCheckToggled(); // Download follows the check marks
    }

    // The failure question answered with its default (無視), recording the reason
    // beneath it and, when asked, the engine's own text, the reason's tooltip.
    static ModalDialogs::Answer goOnRecordingReason(QString& reason, QString* detail = nullptr)
    {
        // The answer keeps references to the caller's strings and runs later, inside the click.
        // The strings must therefore outlive the dialogs, and they stay empty if the box holds no
        // FailureReason label.
        return [&reason, detail](QWidget* w) {
            if (auto* label = w->findChild<QLabel*>("FailureReason")) {
                reason = label->text();
                if (detail)
                    *detail = label->toolTip();
            }
            // pressEnter() returns an answer, which is then called on this box. It comes after the
            // reading because the box is finished with once its button is pressed.
            ModalDialogs::pressEnter()(w);
        };
    }

    // The summary box, recording the status line it was shown with.
    ModalDialogs::Answer summary()
    {
        // The status line is read before OK is pressed, while the box is still up.
        // expectControlsGivenBack() compares the line with this text later, which shows that
        // closing the box did not change it.
        return [this](QWidget* w) {
            statusAtSummary = C(form).statusLabel->text();
            ModalDialogs::pressButton("OK")(w);
        };
    }

    // Takes a path relative to the save folder, written with "/", also for rows whose entry uses
    // backslashes.
    QString local(const QString& rel) const { return save + "/" + rel; }

    // Gives method and target in the order the server holds them. Comparing the whole list shows
    // the order of the requests and also that no further one was sent; clearRequests() on the
    // server starts the list anew.
    std::vector<std::string> requestLines() const
    {
        std::vector<std::string> lines;
        for (const auto& r : server.requests())
            lines.push_back(r.method + " " + r.target);
        return lines;
    }

    // To be called once the run has returned. The run must have been answered with summary(), or
    // `statusAtSummary` must be empty for a run that ended without one, as RetryAfter302 arranges
    // before its last run. Download is expected enabled whatever rows are checked.
    void expectControlsGivenBack()
    {
        EXPECT_TRUE(C(form).listButton->isEnabled());
        EXPECT_TRUE(C(form).downloadButton->isEnabled());
        EXPECT_FALSE(C(form).cancelButton->isEnabled());
        EXPECT_TRUE(C(form).folderButton->isEnabled());
        EXPECT_TRUE(C(form).saveFolderEdit->isEnabled());
        // The status line keeps what it showed with the summary until the next command
        // (nothing after an error, which shows no summary).
        EXPECT_EQ(C(form).statusLabel->text(), statusAtSummary);
        // Both bars are back at 0, so a run stopped halfway leaves no partial progress showing.
        EXPECT_EQ(C(form).fileBar->value(), 0);
        EXPECT_EQ(C(form).byteBar->value(), 0);
        EXPECT_FALSE(form->runInProgress());
        EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    }

    // Members are destroyed in reverse order of declaration, so the window goes before the server
    // it talks to and before the folder holding its files and settings. Keep `form` below both.
    QTemporaryDir dir;
    QString save;
    ScriptedServer server;
    std::unique_ptr<MainWindow> form;
    // Non-empty status texts of the window made in SetUp, in the order they came. A test that puts
    // another window into `form` does not get that window's texts here.
    QStringList statuses;
    // Written by the answer summary() returns, and empty until such an answer has run. It keeps
    // its value from one run to the next within a test unless the test clears it.
    QString statusAtSummary;
};

// One entry is written with backslashes and one with slashes; both must be requested with "/" and
// land in the matching subfolder.
TEST_F(DownloadRunTest, FetchesStampsAndCreatesTheLocalFolders)
{
    // The two bodies differ in letter and length, so a mix-up between the rows would show when the
    // files are compared.
    const std::string a = filledBody('a', 70000), b = filledBody('b', 10);
    serve("/Tarvo/zip/A.zip", a, BaseInstant);
    serve("/Tarvo/kitpack/B.zip", b, BaseInstant + 3600);
    addRows({"Tarvo\\zip\\A.zip", "Tarvo/kitpack/B.zip"});
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();

    EXPECT_TRUE(readAll(local("Tarvo/zip/A.zip")) == QByteArray::fromStdString(a));
    EXPECT_TRUE(readAll(local("Tarvo/kitpack/B.zip")) == QByteArray::fromStdString(b));
    // An HTTP date has whole seconds only, so the stamp must be exactly the server's second with
    // no nanoseconds left over from the time of writing. The up-to-date check of a later run
    // depends on this date.
    EXPECT_EQ(mTime(local("Tarvo/zip/A.zip")).tv_sec, BaseInstant);
    EXPECT_EQ(mTime(local("Tarvo/zip/A.zip")).tv_nsec, 0);
    EXPECT_EQ(mTime(local("Tarvo/kitpack/B.zip")).tv_sec, BaseInstant + 3600);
    // No row names Vintra/vaultbox, yet it must be there: the run makes its set of folders
    // whatever the rows are, not only the ones it needs.
    for (const char* folder : {"Tarvo/zip", "Tarvo/kitpack", "Vintra/vaultbox"})
        EXPECT_TRUE(QFileInfo(local(folder)).isDir()) << folder;
    EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());

    // Each row is finished, HEAD then GET, before the next row's HEAD goes out. Two HEADs in a row
    // at the start would fail this comparison.
    const std::vector<std::string> want = {"HEAD /Tarvo/zip/A.zip", "GET /Tarvo/zip/A.zip", "HEAD /Tarvo/kitpack/B.zip",
                                           "GET /Tarvo/kitpack/B.zip"};
    EXPECT_EQ(requestLines(), want);
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].title, "情報");
    EXPECT_EQ(dialogs.seen()[0].text, "ダウンロードが終了しました");
    // The box stands at a fixed offset from the window's corner, 50 to the right and 100 down, so
    // the check holds wherever the window was placed.
    EXPECT_EQ(dialogs.seen()[0].x, form->x() + 50);
    EXPECT_EQ(dialogs.seen()[0].y, form->y() + 100);
    // The first number is the total and the second the position, so the closing text of a full run
    // of two rows shows 2 and 2. A stopped run uses the other order, position before total.
    EXPECT_EQ(statusAtSummary, "2 個中 2 番目のダウンロード終了");
    EXPECT_TRUE(statuses.contains("2 個中 1 番目をダウンロード処理中"));
    EXPECT_TRUE(statuses.contains("2 個中 2 番目をダウンロード処理中"));
    // These values keep the state of the last row after the run. The URL is the base, which ends
    // in "/", followed directly by the entry.
    EXPECT_EQ(MainWindowProbe(*form).TotalFilesCnt(), 2);
    EXPECT_EQ(MainWindowProbe(*form).SourceFile().toStdString(), server.baseUrl() + "Tarvo/kitpack/B.zip");
    expectControlsGivenBack();
}

// The window keeps to HTTP/1.1 and its own header lines, also with a site
// over https whose server offers HTTP/2.
TEST_F(DownloadRunTest, StaysOnHttp11WithAServerThatOffersHttp2)
{
    if (!Http2Front::available())
        GTEST_SKIP() << "nginx is not installed: no HTTP/2 server to test against";
    // The front passes requests on to the scripted server, so the routes set with serve() answer
    // here too and requestLines() sees what came through.
    Http2Front front(server.port(), TestCertificates::get().server());
    // This takes the place of the window from SetUp, so the save folder has to be entered again.
    // It has a settings file of its own, and its status texts do not reach `statuses`.
    form = std::make_unique<MainWindow>(QString::fromStdString(front.secureBaseUrl()), dir.filePath("h2.ini"));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    C(form).saveFolderEdit->setText(save);
    // The client checks the server's certificate, so it has to know the test CA before the first
    // request; otherwise the row would fail before HTTP came into it.
    form->httpClient().setCaFile(QString::fromStdString(TestCertificates::get().caFile()));
    const std::string a = filledBody('a', 70000);
    serve("/Tarvo/zip/A.zip", a, BaseInstant);
    addRows({"Tarvo\\zip\\A.zip"});
    {
        ModalDialogs dialogs;
        dialogs.expect(summary());
        C(form).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0].text, "ダウンロードが終了しました");
    }
    EXPECT_TRUE(readAll(local("Tarvo/zip/A.zip")) == QByteArray::fromStdString(a));
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"HEAD /Tarvo/zip/A.zip", "GET /Tarvo/zip/A.zip"}));
    // The front's own log is used because the protocol and header lines that matter are those
    // between the window and the front, not those the front sends on to the scripted server.
    const auto logged = front.requests(2);
    ASSERT_EQ(logged.size(), 2u);
    const std::string base = front.secureBaseUrl();
    // Host is the base without its scheme and closing slash: 8 characters for the scheme and 1 for
    // the slash make the 9 taken off the length. A base of 18 characters ending in "host:4433/"
    // gives substr(8, 9), which is "host:4433".
    const std::vector<std::string> fields = {"Host: " + base.substr(8, base.size() - 9),
                                             "Content-Type: text/html; charset=ISO-8859-1",
                                             "Accept: text/html, */*",
                                             "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
    for (const auto& r : logged) {
        SCOPED_TRACE(r.method);
        EXPECT_TRUE(r.secure);
        EXPECT_EQ(r.protocol, "HTTP/1.1");
        // The whole list is compared, so an added header line fails the test as much as a missing
        // one, and so does a different order.
        EXPECT_EQ(r.headers, fields);
    }
}

// What the window shows for a row left as it was and for one fetched without
// a server date: no prompt, the counts under the summary, the row's tooltip.
// (The up-to-date rule itself, case by case: the engine tests.)
TEST_F(DownloadRunTest, UpToDateAndUndatedRowsShowTheirCountsAndTooltips)
{
    // One case of the table. `serverTime` goes straight to serve(), whose 0 means no date, and the
    // two texts are compared in full with what the window shows.
    struct Case {
        const char* name;
        std::int64_t serverTime; // 0: no Last-Modified
        bool localCopy;          // one stamped BaseInstant
        const char* counts;
        const char* toolTip;
    };
    const std::vector<Case> cases = {
        {"equal", BaseInstant, true, "取得 0 件 (0 バイト)、最新 1 件、失敗 0 件",
         "最新です (サーバーの日付 2021-03-04 05:06:07 UTC)"},
        {"no Last-Modified, file missing", 0, false, "取得 1 件 (9 バイト)、最新 0 件、失敗 0 件",
         "取得しました: 9 バイト、サーバーの日付 なし"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window and one folder, so the row and file of the case before are
        // cleared away first; otherwise the second case would find a local copy where it needs
        // none.
        C(form).catalogueList->clearRows();
        const QString path = local("Tarvo/zip/U.zip");
        QFile::remove(path);
        if (c.localCopy) {
            writeFile(path, "old bytes"); // as long as the server's
            // The stamp equals the server's date and the length equals the server's 9 bytes, so
            // the row counts as current: 0 fetched, 1 up to date, no question asked.
            setMTime(path, BaseInstant);
        }
        serve("/Tarvo/zip/U.zip", "new bytes", c.serverTime);
        addRows({"Tarvo/zip/U.zip"});
        ModalDialogs dialogs;
        dialogs.expect(summary());
        C(form).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), 1u) << "no failure prompt";
        EXPECT_EQ(dialogs.seen()[0].text, "ダウンロードが終了しました");
        EXPECT_EQ(dialogs.seen()[0].informativeText, QString::fromUtf8(c.counts));
        EXPECT_EQ(statusAtSummary, "1 個中 1 番目のダウンロード終了");
        // The tooltip is compared in full, which also fixes how a date is written and the word
        // used where the server gave none.
        EXPECT_EQ(C(form).catalogueList->rowToolTip(0), QString::fromUtf8(c.toolTip));
        EXPECT_FALSE(C(form).catalogueList->rowMark(0).isNull());
        expectControlsGivenBack();
    }
}

// Two ways to fail are crossed with two answers. Ignoring goes on to the second row and ends like
// a full run; stopping ends at row 1, so the second file must not appear.
TEST_F(DownloadRunTest, FailurePromptAfterFailedHeadAndFailedGet)
{
    struct Case {
        const char* name;
        bool headFails; // else the GET is cut short
        bool stop;      // answer "はい(&Y)"
        const char* status;
        const char* summaryText;
    };
    // The status texts order their numbers differently: a finished run gives total then position,
    // a stopped one position then total, as in "1 / 2" for a stop at the first of two rows.
    const std::vector<Case> cases = {
        {"HEAD 404, ignored with Enter", true, false, "2 個中 2 番目のダウンロード終了", "ダウンロードが終了しました"},
        {"HEAD 404, stopped", true, true, "1 / 2 番目でダウンロード中止",
         "Tarvo/zip/F.zip\r\nでダウンロードを中止しました"},
        {"GET cut short, ignored with Enter", false, false, "2 個中 2 番目のダウンロード終了",
         "ダウンロードが終了しました"},
        {"GET cut short, stopped", false, true, "1 / 2 番目でダウンロード中止",
         "Tarvo/zip/F.zip\r\nでダウンロードを中止しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C(form).catalogueList->clearRows();
        // Routes outlive a case. Without this, a GET route set for the cut-short case could still
        // answer in a later one that means to have none.
        server.clearRoutes();
        const QString failing = local("Tarvo/zip/F.zip");
        const QString good = local("Tarvo/zip/G.zip");
        // An earlier case may have fetched this file. It has to be gone so that its presence at
        // the end tells whether this case went on to the second row.
        QFile::remove(good);
        writeFile(failing, "the old copy");
        // The local copy is 10 seconds older than the server's date, so the row is not up to date
        // and a GET is tried. The same stamp is checked afterwards to see that the old file was
        // left untouched.
        setMTime(failing, BaseInstant - 10);
        if (c.headFails)
            server.route("HEAD", "/Tarvo/zip/F.zip", ScriptedServer::status("404 Not Found"));
        else
            serve("/Tarvo/zip/F.zip", filledBody('f', 50000), BaseInstant, [](ScriptedServer::Answer& a) { a.cutAfter = 20000; });
        serve("/Tarvo/zip/G.zip", "good", BaseInstant);
        addRows({"Tarvo/zip/F.zip", "Tarvo/zip/G.zip"});

        ModalDialogs dialogs;
        if (c.stop)
            dialogs.expect(ModalDialogs::pressButton(Yes));
        else
            dialogs.expect(ModalDialogs::pressEnter());
        // Answers are used in the order they are queued: the question comes first, at the failing
        // row, and the summary last. Swapping the two would look for OK on the question.
        dialogs.expect(summary());
        C(form).downloadButton->click();

        ASSERT_EQ(dialogs.seen().size(), 2u);
        const auto& prompt = dialogs.seen()[0];
        EXPECT_EQ(prompt.title, "確認");
        EXPECT_EQ(prompt.text, "Tarvo/zip/F.zip\r\nのダウンロードに失敗しました");
        EXPECT_EQ(prompt.informativeText, "以降のダウンロードを中止しますか ?");
        // Both the order of the buttons and the default are fixed here. Ignoring is the default,
        // which is why pressEnter() means going on in the other tests.
        EXPECT_EQ(prompt.buttons, (QStringList{Yes, Ignore}));
        EXPECT_EQ(prompt.defaultButton, Ignore);
        EXPECT_EQ(prompt.x, form->x() + 50);
        EXPECT_EQ(prompt.y, form->y() + 100);
        EXPECT_EQ(dialogs.seen()[1].text, QString::fromUtf8(c.summaryText));
        EXPECT_EQ(statusAtSummary, QString::fromUtf8(c.status));
        // The old copy survives a failed transfer, and nothing half-written is left.
        EXPECT_EQ(readAll(failing), "the old copy");
        EXPECT_EQ(mTime(failing).tv_sec, BaseInstant - 10);
        EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
        // readAll() gives "<missing>" for a file that does not exist, so one comparison covers
        // both outcomes of the second row.
        EXPECT_EQ(readAll(good), c.stop ? QByteArray("<missing>") : QByteArray("good"));
        expectControlsGivenBack();
    }
}

// The three rows cover the three states a cancel can find: one already fetched, one under way and
// one not begun. The first must stay, the second must keep its previous copy, the third must not
// appear.
TEST_F(DownloadRunTest, CancelWhileTheBodyArrives)
{
    writeFile(local("Tarvo/zip/S.zip"), "previous");
    setMTime(local("Tarvo/zip/S.zip"), BaseInstant - 100);
    serve("/Tarvo/zip/Done.zip", "done", BaseInstant);
    // The server sends 65536 of 200000 bytes and then nothing more, so the transfer cannot finish
    // before Cancel is pressed, however slow the machine.
    serve("/Tarvo/zip/S.zip", filledBody('s', 200000), BaseInstant, [](ScriptedServer::Answer& a) { a.stallAfter = 65536; });
    serve("/Tarvo/zip/Never.zip", "never", BaseInstant);
    addRows({"Tarvo/zip/Done.zip", "Tarvo/zip/S.zip", "Tarvo/zip/Never.zip"});

    QTimer cancel;
    QElapsedTimer sinceCancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        // All three conditions are needed. The first row moves the byte bar as well, so the status
        // line must also say that row 2 of 3 is running, and bodyInFlight() must report something
        // for the folder before Cancel is pressed.
        if (C(form).byteBar->value() > 0 && bodyInFlight(QCoreApplication::applicationPid(), local("Tarvo/zip")) > 0
            && C(form).statusLabel->text().startsWith("3 個中 2")) {
            // Stopped before the click, so a later timeout cannot press Cancel a second time or
            // restart the clock.
            cancel.stop();
            EXPECT_TRUE(C(form).cancelButton->isEnabled());
            sinceCancel.start();
            C(form).cancelButton->click();
        }
    });
    // The timer can fire although the test is inside click() below, because the run keeps serving
    // the event loop. The condition is looked at every 2 ms.
    cancel.start(2);
    ModalDialogs dialogs;
    qint64 cancelToSummaryMs = -1;
    // The time is taken before the summary is answered, so it covers the way from Cancel to the
    // box and not the closing of the box. The stalled server would never end the transfer by
    // itself.
    dialogs.expect([&](QWidget* w) {
        cancelToSummaryMs = sinceCancel.elapsed();
        summary()(w);
    });
    C(form).downloadButton->click();

    ASSERT_EQ(dialogs.seen().size(), 1u) << "no failure prompt after a cancel";
    EXPECT_EQ(dialogs.seen()[0].text, "Tarvo/zip/S.zip\r\nでダウンロードを中止しました");
    // The row under way at Cancel was stopped, not failed.
    EXPECT_EQ(dialogs.seen()[0].informativeText, "取得 1 件 (4 バイト)、最新 0 件、失敗 0 件");
    EXPECT_EQ(statusAtSummary, "2 / 3 番目でダウンロード中止");
    EXPECT_LT(cancelToSummaryMs, 2000);
    EXPECT_EQ(readAll(local("Tarvo/zip/S.zip")), "previous");
    EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
    EXPECT_EQ(readAll(local("Tarvo/zip/Done.zip")), "done");
    EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/Never.zip")));
    // The cancel flag stays set after the run has returned, which lets the test tell a cancelled
    // run from one that simply ended.
    EXPECT_TRUE(MainWindowProbe(*form).IsCancel());
    expectControlsGivenBack();
}

TEST_F(DownloadRunTest, CancelWithNoConnectionOpenDoesNothing)
{
    ASSERT_FALSE(form->httpClient().hasOpenConnection());
    // The slot is called directly, so the result does not depend on whether the button is enabled.
    // The assertion before it makes sure that no connection is open, which is the case meant here.
    form->onCancelClicked();
    EXPECT_FALSE(MainWindowProbe(*form).IsCancel());
}

// close() returns while the run is still inside click(). The window must stay until then, since
// the run goes on using it, and must be gone once click() has returned.
TEST_F(DownloadRunTest, ClosingTheWindowDuringATransferStopsTheRunThenCloses)
{
    serve("/Tarvo/zip/S.zip", filledBody('s', 200000), BaseInstant, [](ScriptedServer::Answer& a) { a.stallAfter = 4096; });
    addRows({"Tarvo/zip/S.zip"});
    bool visibleAfterClose = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // Two requests mean that the HEAD and the GET have both arrived, so the window is closed
        // during the body and not before it. The body stalls after 4096 bytes and waits there.
        if (bodyInFlight(QCoreApplication::applicationPid(), local("Tarvo/zip")) > 0 && server.requestCount() >= 2) {
            closer.stop();
            form->close();
            // Read right after close() returns and kept for later, since by the time click() has
            // returned the window is meant to be hidden.
            visibleAfterClose = form->isVisible();
        }
    });
    closer.start(2);
    ModalDialogs dialogs;
    // The summary still comes when the run is ended by closing, so it has to be queued here as
    // well.
    dialogs.expect(summary());
    C(form).downloadButton->click();
    EXPECT_TRUE(visibleAfterClose) << "the window stays until the run has returned";
    EXPECT_EQ(statusAtSummary, "1 / 1 番目でダウンロード中止");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/S.zip")));
    EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("s.ini"))); // settings saved on close
}

// Three runs on one window, each with a new HEAD answer for the same row: a redirect without a
// target, one that leads to a file, and one whose target cannot be reached. The order matters, as
// the second run leaves R.zip behind and the first needs it absent.
TEST_F(DownloadRunTest, RetryAfter302)
{
    // A 302 without Location fails its row: it names no target, and the empty
    // one would be the folder of the previous URL, whose listing is no archive.
    server.route("HEAD", "/Tarvo/zip/R.zip", ScriptedServer::status("302 Found"));
    // The folder answers with a body and a date, so a client that took the missing target for an
    // empty one would succeed and save this text as R.zip. The checks below would then fail.
    serve("/Tarvo/zip/", "folder body", BaseInstant);
    addRows({"Tarvo/zip/R.zip"});
    {
        ModalDialogs dialogs;
        QString reason, detail;
        dialogs.expect(goOnRecordingReason(reason, &detail));
        dialogs.expect(summary());
        C(form).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), 2u);
        EXPECT_EQ(dialogs.seen()[0].objectName, "FailurePrompt");
        // The reason has two lines, the worded cause and the URL of the row. The engine's English
        // text must appear only as the tooltip.
        EXPECT_EQ(reason, QString::fromUtf8("理由: 転送 (HTTP 302) に転送先がありません\n")
                              + QString::fromStdString(server.baseUrl()) + "Tarvo/zip/R.zip");
        EXPECT_TRUE(detail.contains("a redirect without a Location")) << detail.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/R.zip")));
    // A single HEAD shows that neither the folder nor the file itself was asked for after the
    // redirect without a target.
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"HEAD /Tarvo/zip/R.zip"}));
    EXPECT_EQ(statusAtSummary, "1 個中 1 番目のダウンロード終了");
    server.clearRequests();

    // A 302 up to https is followed; the server's certificate is checked against the test CA.
    const TestCertificates& certs = TestCertificates::get();
    // The front stands before the same scripted server, so requests made over https end up in the
    // same list as the plain ones and can be compared in order.
    TlsFront front(server.port(), certs.server());
    form->httpClient().setCaFile(QString::fromStdString(certs.caFile()));
    server.clearRequests();
    server.route("HEAD", "/Tarvo/zip/R.zip",
                 ScriptedServer::status("302 Found", {{"Location", front.baseUrl() + "Tarvo/zip/Secure.zip"}}));
    serve("/Tarvo/zip/Secure.zip", "the secure body", BaseInstant + 60);
    {
        ModalDialogs dialogs;
        dialogs.expect(summary());
        C(form).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0].text, "ダウンロードが終了しました");
    }
    // The file is saved under the row's own name although the body came from Secure.zip, and its
    // time is the target's: BaseInstant + 60.
    EXPECT_EQ(readAll(local("Tarvo/zip/R.zip")), "the secure body");
    EXPECT_EQ(mTime(local("Tarvo/zip/R.zip")).tv_sec, BaseInstant + 60);
    // The redirect is followed by a second HEAD to the target, and the GET then goes to the target
    // directly. R.zip itself is asked for only once.
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"HEAD /Tarvo/zip/R.zip", "HEAD /Tarvo/zip/Secure.zip",
                                                         "GET /Tarvo/zip/Secure.zip"}));

    // A 302 to a target that cannot be fetched: the second HEAD's error ends the run.
    server.route("HEAD", "/Tarvo/zip/R.zip",
                 ScriptedServer::status("302 Found", {{"Location", "https://127.0.0.1:1/R.zip"}}));
    ModalDialogs dialogs;
    QString errorText, errorTitle, errorReason, errorDetail;
    bool controlsBackBeforeBox = false;
    dialogs.expect([&](QWidget* w) {
        // Looked at while the error box is still open: the controls must be back and the status
        // line empty before the user is told, not after OK.
        controlsBackBeforeBox = C(form).listButton->isEnabled() && !C(form).cancelButton->isEnabled() && C(form).statusLabel->text().isEmpty();
        if (auto* label = w->findChild<QLabel*>("FailureReason")) {
            errorReason = label->text();
            errorDetail = label->toolTip();
        }
        ModalDialogs::pressButton("OK")(w);
    });
    // This run ends in an error box and never calls summary(). The text of the run before would
    // still be here, so it is cleared to match the empty status line that
    // expectControlsGivenBack() should find.
    statusAtSummary.clear();
    C(form).downloadButton->click();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    // This is not the question asked for a failed row: there is no choice to go on, and the box
    // carries the application's name as its title.
    EXPECT_EQ(dialogs.seen()[0].objectName, "ErrorBox");
    EXPECT_EQ(dialogs.seen()[0].title, QCoreApplication::applicationName());
    EXPECT_EQ(dialogs.seen()[0].text, "転送先を確認できないため、ダウンロードを中止しました.");
    // Its reason, worded from the failure's kind; the URL as the row asked for it;
    // the library's own text only as the tooltip.
    EXPECT_EQ(errorReason, QString::fromUtf8("理由: サーバーに接続できません\n") + QString::fromStdString(server.baseUrl())
                               + "Tarvo/zip/R.zip");
    EXPECT_FALSE(errorDetail.isEmpty());
    // The library's text may not slip into the visible reason. The check before it makes sure that
    // the text is not empty, since every string contains an empty one and the comparison would
    // then mean nothing.
    EXPECT_FALSE(errorReason.contains(errorDetail)) << errorDetail.toStdString();
    EXPECT_TRUE(controlsBackBeforeBox);
    expectControlsGivenBack();
}

TEST_F(DownloadRunTest, RowsCheckedAndUncheckedDuringTheRun)
{
    for (const char* name : {"1", "2", "3", "4", "5"})
        serve(std::string("/Tarvo/zip/") + name + ".zip", filledBody(name[0], 3000), BaseInstant,
              [](ScriptedServer::Answer& a) {
                  // A body of 3000 bytes goes out as three blocks with a delay of 15 ms each, so a
                  // row lasts long enough for the 1 ms timer to act while it is under way.
                  a.blockSize = 1000;
                  a.delayMsPerBlock = 15;
              });
    // Two rows checked at the start, three more checked during the first transfer.
    addRows({"Tarvo/zip/1.zip", "Tarvo/zip/2.zip"});
    // These rows are added unchecked, so the run starts with a total of 2. They become part of it
    // only through the timer below.
    addRows({"Tarvo/zip/3.zip", "Tarvo/zip/4.zip", "Tarvo/zip/5.zip"}, false);
    bool checkedMore = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        // Two requests are the first row's HEAD and GET, so the check marks change while the first
        // of the two rows is still running. The flag makes it happen once.
        if (!checkedMore && server.requestCount() >= 2) {
            checkedMore = true;
            form->onCheckAllClicked(); // check all: Download stays disabled during a run
            EXPECT_FALSE(C(form).downloadButton->isEnabled());
        }
    });
    during.start(1);
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();
    EXPECT_TRUE(checkedMore);
    // The total is fixed when the run starts, but the walk looks at the check marks as it goes.
    // Two rows at the start and three added give "2" as the total and 5 as the last position, and
    // the file bar keeps its maximum of 2.
    EXPECT_TRUE(statuses.contains("2 個中 5 番目をダウンロード処理中"));
    EXPECT_EQ(statusAtSummary, "2 個中 5 番目のダウンロード終了");
    EXPECT_EQ(C(form).fileBar->maximum(), 2);

    // Five checked at the start, two unchecked before the walk reaches them.
    statuses.clear();
    // With the files still there and stamped, the second run would find them up to date. They are
    // removed so that the rows are fetched again and so that a missing 3.zip proves its row was
    // skipped.
    for (int i = 0; i < 5; ++i)
        QFile::remove(local(QString("Tarvo/zip/%1.zip").arg(i + 1)));
    form->onCheckAllClicked();
    bool uncheckedSome = false;
    // This is a second connection on the timer already running. The first one still fires too, but
    // does nothing more because `checkedMore` is set.
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!uncheckedSome && C(form).statusLabel->text().startsWith("5 個中 1")) {
            uncheckedSome = true;
            // Indexes count from 0, so these are 3.zip and 5.zip. Rows 1, 2 and 4 remain, which
            // gives 3 as the last position against the total of 5 taken at the start.
            C(form).catalogueList->setChecked(2, false);
            C(form).catalogueList->setChecked(4, false);
        }
    });
    dialogs.expect(summary());
    C(form).downloadButton->click();
    EXPECT_TRUE(uncheckedSome);
    EXPECT_EQ(statusAtSummary, "5 個中 3 番目のダウンロード終了");
    EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/3.zip")));
    EXPECT_TRUE(C(form).downloadButton->isEnabled());
}

TEST_F(DownloadRunTest, NoCheckedRowStillCreatesTheFolders)
{
    addRows({"Tarvo/zip/A.zip"}, false);
    ModalDialogs dialogs;
    dialogs.expect(summary());
    // Reachable by a user: every run ends with Download enabled, also with no row checked.
    ASSERT_FALSE(C(form).downloadButton->isEnabled());
    // The button is disabled here and click() on it would do nothing, so the slot is called
    // directly.
    form->onDownloadClicked();
    EXPECT_EQ(statusAtSummary, "0 個中 0 番目のダウンロード終了");
    EXPECT_EQ(dialogs.seen().at(0).text, "ダウンロードが終了しました");
    EXPECT_TRUE(QFileInfo(local("Vintra/vaultbox")).isDir());
    // The folders are made without asking the server anything: no checked row means no HEAD and no
    // GET.
    EXPECT_EQ(server.requestCount(), 0u);
    expectControlsGivenBack();
}

// Both entries name one file. The first row fetches it and stamps it with the server's date, so
// the second finds it up to date after its HEAD and sends no GET.
TEST_F(DownloadRunTest, SameArchiveWithBothSeparatorsIsFetchedOnce)
{
    serve("/Tarvo/zip/Twice.zip", "twice", BaseInstant);
    addRows({"Tarvo/zip/Twice.zip", "Tarvo\\zip\\Twice.zip"});
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();
    const std::vector<std::string> want = {"HEAD /Tarvo/zip/Twice.zip", "GET /Tarvo/zip/Twice.zip",
                                           "HEAD /Tarvo/zip/Twice.zip"};
    EXPECT_EQ(requestLines(), want);
    EXPECT_EQ(statusAtSummary, "2 個中 2 番目のダウンロード終了");
}

// The failing row stands between two good ones. The first shows that the run was working before
// it, the last that the run goes on after it.
TEST_F(DownloadRunTest, RowsWhosePathCannotTakeTheFileFailAndTheRunGoesOn)
{
    struct Case {
        const char* name;
        QString saveFolder;
        QString entry;
        bool othersFetched; // the rows before and after it
    };
    // The name has 304 characters with its ending, more than the 255 bytes that the usual Linux
    // file systems allow for one name.
    const QString tooLong = "Tarvo/zip/" + QString(300, 'L') + ".zip";
    const std::vector<Case> cases = {
        {"entry in a folder no run creates", save, "Tarvo\\zip\\old/A.zip", true},
        {"name too long for the file system", save, tooLong, true},
    };
    // Each path is served, the failing ones too, so a failure here can only come from the local
    // side and not from a 404.
    serve("/Tarvo/zip/First.zip", "first", BaseInstant);
    serve("/Tarvo/zip/A.zip", "bytes", BaseInstant);
    serve("/Tarvo/zip/old/A.zip", "bytes", BaseInstant);
    serve("/" + tooLong.toStdString(), "bytes", BaseInstant);
    serve("/Tarvo/zip/Last.zip", "last", BaseInstant);
    // The current folder is listed before and after. A path wrongly taken as relative would leave
    // a file or folder here, outside the temporary one.
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good files are removed before each case; otherwise the second case would find them
        // up to date and their contents would say nothing about its own run.
        QFile::remove(local("Tarvo/zip/First.zip"));
        QFile::remove(local("Tarvo/zip/Last.zip"));
        C(form).catalogueList->clearRows();
        C(form).saveFolderEdit->setText(c.saveFolder);
        addRows({"Tarvo/zip/First.zip"});
        // This entry is a QString and so does not go through addRows(). It becomes row 1, after
        // First.zip, and the next addRows() call puts Last.zip behind it.
        C(form).catalogueList->addRow(c.entry);
        C(form).catalogueList->setChecked(1, true);
        addRows({"Tarvo/zip/Last.zip"});
        ModalDialogs dialogs;
        const int prompts = c.othersFetched ? 1 : 3;
        for (int i = 0; i < prompts; ++i)
            dialogs.expect(ModalDialogs::pressEnter());
        dialogs.expect(summary());
        C(form).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), static_cast<std::size_t>(prompts + 1));
        EXPECT_EQ(dialogs.seen()[c.othersFetched ? 0 : 1].objectName, "FailurePrompt");
        // The question shows the entry exactly as the row has it, with its mixed separators, not
        // the path made from it.
        EXPECT_EQ(dialogs.seen()[c.othersFetched ? 0 : 1].text, c.entry + "\r\nのダウンロードに失敗しました");
        EXPECT_EQ(dialogs.seen().back().text, "ダウンロードが終了しました");
        EXPECT_EQ(statusAtSummary, "3 個中 3 番目のダウンロード終了");
        EXPECT_EQ(readAll(local("Tarvo/zip/First.zip")), c.othersFetched ? QByteArray("first") : QByteArray("<missing>"));
        EXPECT_EQ(readAll(local("Tarvo/zip/Last.zip")), c.othersFetched ? QByteArray("last") : QByteArray("<missing>"));
        expectControlsGivenBack();
    }
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before) << "nothing written here";
    // The run makes its own fixed folders but not one that only an entry names, even though the
    // server has a file there.
    EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/old")));
    EXPECT_TRUE(partFiles(local("Tarvo/zip")).isEmpty());
}

// One entry climbs out with slashes and one with backslashes, so both spellings must be recognised
// as path steps. The good row after them shows that the run goes on.
TEST_F(DownloadRunTest, EntryLeavingTheSaveFolderIsNeverRequestedNorWritten)
{
    serve("/Tarvo/zip/A.zip", "bytes", BaseInstant);
    addRows({"Tarvo/../../escape.zip", "Tarvo\\zip\\..\\..\\..\\escape2.zip", "Tarvo/zip/A.zip"});
    ModalDialogs dialogs;
    dialogs.expect(ModalDialogs::pressEnter());
    dialogs.expect(ModalDialogs::pressEnter());
    dialogs.expect(summary());
    C(form).downloadButton->click();
    ASSERT_EQ(dialogs.seen().size(), 3u);
    EXPECT_EQ(dialogs.seen()[0].text, "Tarvo/../../escape.zip\r\nのダウンロードに失敗しました");
    // Only the good row reaches the server: the entries that leave the folder are turned down
    // before their HEAD.
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"HEAD /Tarvo/zip/A.zip", "GET /Tarvo/zip/A.zip"}));
    // These are the places the entries would lead to from the save folder "mirror". The first
    // climbs two steps from Tarvo, to the temporary folder itself; the second climbs four from
    // Tarvo/zip, to the folder above it.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("escape.zip")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir.path()).path() + "/escape2.zip"));
    EXPECT_EQ(statusAtSummary, "3 個中 3 番目のダウンロード終了");
}

TEST_F(DownloadRunTest, ByteBarFollowsTheBodyAndUnknownSizesDoNotFail)
{
    // No Content-Length on HEAD or GET: the size is unknown, the GET still succeeds.
    ScriptedServer::Answer answer = ScriptedServer::ok(filledBody('u', 30000), "application/zip", httpDate(BaseInstant));
    // The HEAD leaves the length out, and the GET route below ends its body by closing the
    // connection. The client thus never learns the size, not even at the end.
    answer.omitContentLength = true;
    server.route("HEAD", "/Tarvo/zip/N.zip", answer);
    answer.mode = ScriptedServer::BodyMode::UntilClose;
    server.route("GET", "/Tarvo/zip/N.zip", answer);
    addRows({"Tarvo/zip/N.zip"});
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();
    // An unknown size is kept as -1, which differs from a file of 0 bytes.
    EXPECT_EQ(MainWindowProbe(*form).SourceFileSize(), -1);
    EXPECT_EQ(readAll(local("Tarvo/zip/N.zip")).size(), 30000);
    EXPECT_EQ(dialogs.seen().size(), 1u) << "no failure prompt";
    EXPECT_EQ(statusAtSummary, "1 個中 1 番目のダウンロード終了");

    // A size of 2^31 bytes and more is scaled into the bar's range.
    ScriptedServer::Answer huge = ScriptedServer::status("200 OK", {{"Content-Length", "3221225472"},
                                                                    {"Last-Modified", httpDate(BaseInstant)}});
    // The HEAD announces 3221225472 bytes but the GET sends only 3. The bar takes its range from
    // the HEAD, so a large size can be tested without a large body.
    server.route("HEAD", "/Tarvo/zip/H.zip", huge);
    server.route("GET", "/Tarvo/zip/H.zip", ScriptedServer::ok("abc", "application/zip", httpDate(BaseInstant)));
    C(form).catalogueList->clearRows();
    addRows({"Tarvo/zip/H.zip"});
    dialogs.expect(summary());
    C(form).downloadButton->click();
    EXPECT_EQ(MainWindowProbe(*form).SourceFileSize(), 3221225472LL);
    // 3221225472 is above the 2147483647 a 32-bit int can hold. One halving gives 1610612736,
    // which fits, so the halving stops there.
    EXPECT_EQ(C(form).byteBar->maximum(), 1610612736); // halved until it fits 32 bits
    EXPECT_EQ(readAll(local("Tarvo/zip/H.zip")), "abc");
    // The same ModalDialogs serves both runs, so this counts the two summaries together.
    EXPECT_EQ(dialogs.seen().size(), 2u) << "no failure prompt";
}

} // namespace

namespace {

// A row that fails on the local side asks the question a failed transfer
// asks; beneath it the reason, the URL and the local path. (What each local
// case does to the files: the engine tests.)
TEST_F(DownloadRunTest, LocalFailureShowsThePromptWithTheReasonAndThePath)
{
    const QString entry = "Tarvo/zip/Locked/A.zip";
    const QString path = local(entry);
    writeFile(path, "old copy");
    // The local copy is 50 seconds older than the server's, so the row needs fetching and the run
    // tries to create a file in the locked folder.
    setMTime(path, BaseInstant - 50);
    // Without write permission on the folder no new file can be made in it, while the old copy
    // stays readable. The permission bits do not stop root, so the test needs an ordinary user.
    // The mode is put back right after the click, so that the temporary folder can be removed at
    // the end.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0555), 0);
    serve((u'/' + entry).toStdString(), "new bytes", BaseInstant);
    addRows({entry.toUtf8().constData()});
    ModalDialogs dialogs;
    QString reason, detail;
    dialogs.expect(goOnRecordingReason(reason, &detail));
    dialogs.expect(summary());
    C(form).downloadButton->click();
    ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0755);

    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[0].objectName, "FailurePrompt");
    EXPECT_EQ(dialogs.seen()[0].text, entry + "\r\nのダウンロードに失敗しました");
    EXPECT_EQ(dialogs.seen()[0].informativeText, "以降のダウンロードを中止しますか ?");
    const QStringList lines = reason.split('\n');
    // The three lines are the cause, the URL and the local path. The count is asserted first
    // because the checks below index into the list.
    ASSERT_EQ(lines.size(), 3) << reason.toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8("理由: ファイルを作成できません")) << reason.toStdString();
    EXPECT_TRUE(detail.startsWith("cannot create a file in the folder")) << detail.toStdString();
    EXPECT_EQ(lines[1], QString::fromStdString(server.baseUrl()) + entry);
    EXPECT_EQ(lines[2], path) << "the path the row's outcome names, in native form";
    EXPECT_EQ(dialogs.seen()[1].text, "ダウンロードが終了しました");
    EXPECT_EQ(dialogs.seen()[1].informativeText, "取得 0 件 (0 バイト)、最新 0 件、失敗 1 件");
    EXPECT_EQ(statusAtSummary, "1 個中 1 番目のダウンロード終了");
    const QString tip = C(form).catalogueList->rowToolTip(0);
    // The row's tooltip carries the engine's own English text after the Japanese lead, whereas the
    // question shows the worded cause and keeps the English for its tooltip.
    EXPECT_TRUE(tip.startsWith(QString::fromUtf8("失敗しました: cannot create a file in the folder"))) << tip.toStdString();
    expectControlsGivenBack();
}

// A HEAD whose answer never comes ends at once on Cancel and on closing.
TEST_F(DownloadRunTest, CancelAndCloseEndAStalledHead)
{
    // The answer is built as a normal one and then given a raw text that ends after the status
    // line. The header block is never completed, so the client stays waiting in the HEAD.
    ScriptedServer::Answer never = ScriptedServer::ok("x", "application/zip", httpDate(BaseInstant));
    never.raw = "HTTP/1.1 200 OK\r\n"; // the status line, then nothing more
    never.stallAfter = 0;
    server.route("HEAD", "/Tarvo/zip/Stalled.zip", never);
    serve("/Tarvo/zip/After.zip", "after", BaseInstant);
    // Cancel comes first and closing last, since closing leaves the window hidden, as the check
    // after the loop expects.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "cancel");
        C(form).catalogueList->clearRows();
        // The stopper waits for the first request, so those of the earlier pass must be gone;
        // otherwise it would act before this pass has sent its HEAD.
        server.clearRequests();
        addRows({"Tarvo/zip/Stalled.zip", "Tarvo/zip/After.zip"});
        QElapsedTimer sinceStop;
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            // The clock is invalid until it has been started, so it also serves as the mark that
            // the stop has been done.
            if (server.requestCount() >= 1 && !sinceStop.isValid()) {
                stopper.stop();
                sinceStop.start();
                if (close)
                    form->close();
                else
                    C(form).cancelButton->click();
            }
        });
        stopper.start(5);
        ModalDialogs dialogs;
        qint64 stopToSummaryMs = -1;
        dialogs.expect([&](QWidget* w) {
            stopToSummaryMs = sinceStop.elapsed();
            summary()(w);
        });
        C(form).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0].text, "Tarvo/zip/Stalled.zip\r\nでダウンロードを中止しました");
        // The value starts at -1 and is set only in the summary's answer, so this tells a measured
        // time from a box that was never answered here. The upper bound below would accept -1.
        EXPECT_GE(stopToSummaryMs, 0);
        EXPECT_LT(stopToSummaryMs, 1000);
        EXPECT_EQ(requestLines(), (std::vector<std::string>{"HEAD /Tarvo/zip/Stalled.zip"}));
        EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/After.zip")));
    }
    EXPECT_FALSE(form->isVisible());
}

} // namespace

namespace {

// After a run with a fetched, a current and a failed row, the window tells
// what happened to each: counts under the summary, a mark and a tooltip per
// row, the reason under the failure prompt; and the log holds the same lines
// sorvane-mirror prints.
TEST_F(DownloadRunTest, MixedRunShowsCountsMarksReasonsAndLogsEachRow)
{
    // Away from UTC, so the tooltip's server date must really be given in UTC.
    const sorvane::test::EnvScope zone("TZ", "JST-9");
    // A log of this window's own, away from other tests' runs.
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    // The variable is needed only while the window is being made, and it is put back before the
    // run. The log still lands in this folder, so its place is settled when the window is
    // constructed.
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath("state")));
    // The new window takes over the same settings path, and the save folder is entered again
    // because SetUp did that on the window now replaced.
    form = std::make_unique<MainWindow>(QString::fromStdString(server.baseUrl()), dir.filePath("s.ini"));
    form->show();
    C(form).saveFolderEdit->setText(save);
    qputenv("XDG_STATE_HOME", savedState);
    const QString logPath = dir.filePath("state/sorvane/mirror.log");
    // The three rows give one of each result: New.zip has no local copy, Same.zip has one with the
    // server's date, and Gone.zip gets a 404 to its HEAD.
    serve("/Tarvo/zip/New.zip", filledBody('n', 1234), BaseInstant);
    serve("/Tarvo/zip/Same.zip", "same", BaseInstant);
    writeFile(local("Tarvo/zip/Same.zip"), "same");
    setMTime(local("Tarvo/zip/Same.zip"), BaseInstant);
    server.route("HEAD", "/Tarvo/zip/Gone.zip", ScriptedServer::status("404 Not Found"));
    addRows({"Tarvo/zip/New.zip", "Tarvo/zip/Same.zip", "Tarvo/zip/Gone.zip"});

    ModalDialogs dialogs;
    QString reason, detail;
    dialogs.expect(goOnRecordingReason(reason, &detail));
    dialogs.expect(summary());
    C(form).downloadButton->click();

    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[0].informativeText, "以降のダウンロードを中止しますか ?");
    EXPECT_TRUE(reason.startsWith(QString::fromUtf8("理由: サーバーにファイルがありません (HTTP 404)\n"))) << reason.toStdString();
    EXPECT_FALSE(reason.contains("Not Found")) << "the status line is English: " << reason.toStdString();
    EXPECT_TRUE(detail.contains("404 Not Found")) << detail.toStdString();
    EXPECT_TRUE(reason.contains(QString::fromStdString(server.baseUrl()) + "Tarvo/zip/Gone.zip")) << reason.toStdString();
    EXPECT_EQ(dialogs.seen()[1].text, "ダウンロードが終了しました");
    // The window groups the digits, "1,234", while the log writes the same count plainly as 1234.
    EXPECT_EQ(dialogs.seen()[1].informativeText, "取得 1 件 (1,234 バイト)、最新 1 件、失敗 1 件");

    CheckListBox* list = C(form).catalogueList;
    const QStringList texts = {"Tarvo/zip/New.zip", "Tarvo/zip/Same.zip", "Tarvo/zip/Gone.zip"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->rowText(i), texts[i]) << "the row's text stays";
        EXPECT_FALSE(list->rowMark(i).isNull());
    }
    EXPECT_TRUE(list->rowToolTip(0).contains("1,234")) << list->rowToolTip(0).toStdString();
    EXPECT_TRUE(list->rowToolTip(0).contains("2021-03-04 05:06:07")) << list->rowToolTip(0).toStdString();
    EXPECT_TRUE(list->rowToolTip(1).startsWith("最新")) << list->rowToolTip(1).toStdString();
    EXPECT_TRUE(list->rowToolTip(2).contains("404")) << list->rowToolTip(2).toStdString();
    // Having a mark is not enough: the one for a fetched row must look different from the one for
    // a failed row. Both are drawn at the same size so that the pixels can be compared.
    EXPECT_NE(list->rowMark(0).pixmap(12).toImage(), list->rowMark(2).pixmap(12).toImage());

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << logPath.toStdString();
    // The last line ends in a newline, which would give an empty last part. Leaving empty parts
    // out makes the count the number of lines written.
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    // The run's start line, its rows, its end line, each with the window's tag.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-Z]\\S* gui_tests\\[\\d+\\] ");
    for (const QString& line : lines)
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].endsWith(" start sorvane " SORVANE_VERSION " site " + QString::fromStdString(server.baseUrl())
                                  + " folder " + save))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" fetched Tarvo/zip/New.zip 1234"));
    EXPECT_TRUE(lines[2].endsWith(" up-to-date Tarvo/zip/Same.zip"));
    EXPECT_TRUE(lines[3].contains(" failed Tarvo/zip/Gone.zip: ")) << lines[3].toStdString();
    // One failed row makes the run's end line say exit 1, although the run went through all its
    // rows.
    EXPECT_TRUE(lines[4].endsWith(" end exit 1: fetched 1 (1234 bytes), up-to-date 1, failed 1")) << lines[4].toStdString();

    // A new run starts with no marks of the last one.
    C(form).catalogueList->setChecked(2, false);
    // Only the summary is queued because the failing row is no longer checked. Its mark must go
    // all the same, so the marks are cleared for the whole list at the start and not just for the
    // rows that run.
    dialogs.expect(summary());
    C(form).downloadButton->click();
    EXPECT_TRUE(list->rowMark(2).isNull());
    EXPECT_TRUE(list->rowToolTip(2).isEmpty());
}

// Rows end faster than frames are drawn, so the selection and the marks wait
// for a frame; when the run stops to ask, and when it has ended, the window
// shows every row up to there: the row asked about selected, each earlier
// row's own mark, the bar and the status line at that row.
TEST_F(DownloadRunTest, WindowIsCurrentAtTheQuestionAndAtTheEnd)
{
    constexpr int Before = 40; // up-to-date rows before the failing one
    constexpr int After = 6;
    // 40 rows before, the failing one and 6 after make 47. The failing row has index 40 and is
    // called row 41 in the status line.
    constexpr int Total = Before + 1 + After;
    for (int i = 0; i < Total; ++i) {
        const QString entry = QString("Tarvo/zip/R%1.zip").arg(i);
        if (i == Before) {
            server.route("HEAD", (u'/' + entry).toStdString(), ScriptedServer::status("404 Not Found"));
        } else {
            serve((u'/' + entry).toStdString(), "same", BaseInstant);
            // These rows have a local copy with the server's date, so they cost one HEAD each and
            // pass quickly. That makes it likely that several end between two frames, which is
            // what this test is about.
            writeFile(local(entry), "same");
            setMTime(local(entry), BaseInstant);
        }
        C(form).catalogueList->addRow(entry);
        C(form).catalogueList->setChecked(i, true);
    }
    // Called once after all rows are in, as the rows were added directly and not through
    // addRows(), which would do it itself.
    form->onRowCheckToggled();

    // What the window shows at one moment. The -1 defaults are values a finished look never leaves
    // for these rows, so an answer that was not called shows up in the checks.
    struct Shown {
        int currentRow = -1;
        std::vector<int> marked; // rows with a mark
        QStringList toolTips;
        int files = -1;
        QString status;
    };
    // The lists are appended to, so each Shown may be filled only once. It reads the window's own
    // controls, which is what the user sees while the box is open.
    const auto look = [this](Shown& shown) {
        CheckListBox* list = C(form).catalogueList;
        shown.currentRow = list->currentRow();
        for (int i = 0; i < list->count(); ++i) {
            if (!list->rowMark(i).isNull())
                shown.marked.push_back(i);
            shown.toolTips << list->rowToolTip(i);
        }
        shown.files = C(form).fileBar->value();
        shown.status = C(form).statusLabel->text();
    };
    Shown atQuestion;
    Shown atEnd;
    ModalDialogs dialogs;
    dialogs.expect([&](QWidget* w) {
        look(atQuestion);
        ModalDialogs::pressEnter()(w); // 無視: go on
    });
    dialogs.expect([&](QWidget* w) {
        look(atEnd);
        ModalDialogs::pressButton("OK")(w);
    });
    C(form).downloadButton->click();
    ASSERT_EQ(dialogs.seen().size(), 2u);
    ASSERT_EQ(dialogs.seen()[0].objectName, "FailurePrompt");

    // Becomes 0 to 39, the rows finished before the question. Row 40 is not among them.
    std::vector<int> upToQuestion(Before);
    std::iota(upToQuestion.begin(), upToQuestion.end(), 0);
    EXPECT_EQ(atQuestion.currentRow, Before);
    EXPECT_EQ(atQuestion.marked, upToQuestion) << "the row asked about gets its mark after the answer";
    // The file bar counts rows that have ended, 40 at this point, while the status line names the
    // row under way, 41 of 47.
    EXPECT_EQ(atQuestion.files, Before);
    EXPECT_EQ(atQuestion.status, QString("%1 個中 %2 番目をダウンロード処理中").arg(Total).arg(Before + 1));

    std::vector<int> everyRow(Total);
    std::iota(everyRow.begin(), everyRow.end(), 0);
    EXPECT_EQ(atEnd.currentRow, Total - 1);
    EXPECT_EQ(atEnd.marked, everyRow);
    EXPECT_EQ(atEnd.files, Total);
    // Both places use %1, and a single arg() fills both, so the text reads 47 and 47.
    EXPECT_EQ(atEnd.status, QString("%1 個中 %1 番目のダウンロード終了").arg(Total));
    for (int i = 0; i < Total; ++i) {
        SCOPED_TRACE(i);
        if (i == Before)
            EXPECT_TRUE(atEnd.toolTips[i].contains("404")) << atEnd.toolTips[i].toStdString();
        else
            EXPECT_TRUE(atEnd.toolTips[i].startsWith("最新")) << atEnd.toolTips[i].toStdString();
    }
}

} // namespace

namespace {

// The run against servers that answer wrongly. The time limits are shortened
// through the environment, as a user or a test can.
class BadAnswerTest : public DownloadRunTest {
protected:
    // The variable has to be set before the base class makes the window, since its client takes
    // the limit from the environment. Set afterwards, the silent answer would be waited for at the
    // usual limit.
    void SetUp() override
    {
        qputenv("SORVANE_HTTP_IDLE_TIMEOUT_MS", "300");
        DownloadRunTest::SetUp();
    }
    // The environment belongs to the whole process, so the variable is removed again. TearDown
    // runs also when the test has failed, so later tests do not inherit the 300 ms.
    void TearDown() override { qunsetenv("SORVANE_HTTP_IDLE_TIMEOUT_MS"); }
};

// A row failed by a bad answer shows its reason under the failure prompt, and
// the question stays on one line however long the reason; the shortened limit
// reaches the window's own client. (Every bad answer and what it does to the
// files: the engine tests.)
TEST_F(BadAnswerTest, BadAnswerShowsItsReasonUnderTheFailurePrompt)
{
    const std::string entry = "Tarvo/zip/Bad.zip";
    const std::string sitePath = "/" + entry;
    const std::string full = filledBody('b', 200000);
    const auto ok = [&](const std::string& body) {
        return ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant));
    };
    struct Case {
        const char* name;
        // The HEAD is sound in both cases and announces 200000 bytes, so the row gets as far as
        // its GET and the failure comes from the answer under test.
        ScriptedServer::Answer head;
        ScriptedServer::Answer get;
        const char* reason; // part of the engine's text, the reason's tooltip
        const char* worded; // the reason shown under the prompt
    };
    std::vector<Case> cases;
    {
        ScriptedServer::Answer get = ok("ten bytes!");
        // Two lengths that contradict each other, 200000 and 10, are put before the other headers.
        // The body really has 10 bytes, so the second one is true, but the client must not choose
        // between them.
        get.headers.insert(get.headers.begin(), {{"Content-Length", "200000"}, {"Content-Length", "10"}});
        cases.push_back({"two Content-Lengths on the GET", ok(full), get, "conflicting Content-Length",
                         "サーバーから届いたデータの形が正しくありません"});
    }
    {
        ScriptedServer::Answer get;
        get.raw = "HTTP/1.1 200 OK\r\n";
        // The status line comes and then nothing, so it is the idle limit that ends the wait. The
        // 300 ms set in SetUp appear in the engine's text as 0.3 s.
        get.hold = true;
        cases.push_back({"headers that stop coming", ok(full), get, "no data received for 0.3 s",
                         "サーバーの応答が途絶えました"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRoutes();
        server.clearRequests();
        server.route("HEAD", sitePath, c.head);
        server.route("GET", sitePath, c.get);
        C(form).catalogueList->clearRows();
        addRows({entry.c_str()});

        ModalDialogs dialogs;
        QString reason, detail;
        // The starting values make the width check fail if the question's label is not found,
        // since -1 is less than 0.
        int questionWidth = -1, questionTextWidth = 0;
        dialogs.expect([&](QWidget* w) {
            if (auto* label = w->findChild<QLabel*>("FailureReason")) {
                reason = label->text();
                detail = label->toolTip();
            }
            // The question stands on one line, however long the reason beneath it.
            if (auto* question = w->findChild<QLabel*>("InformativeText")) {
                // The text fits on one line if the label's inner width is at least the width of
                // the text in its own font. It is measured before Enter, while the box is still
                // laid out.
                questionWidth = question->contentsRect().width();
                questionTextWidth = question->fontMetrics().horizontalAdvance(question->text());
            }
            ModalDialogs::pressEnter()(w);
        });
        dialogs.expect(summary());
        C(form).downloadButton->click();

        ASSERT_EQ(dialogs.seen().size(), 2u);
        EXPECT_EQ(dialogs.seen()[0].objectName, "FailurePrompt");
        EXPECT_EQ(dialogs.seen()[0].text, QString::fromStdString(entry) + "\r\nのダウンロードに失敗しました");
        // Only the first line is compared, as the lines below it hold the URL and a path.
        EXPECT_EQ(reason.section('\n', 0, 0), QString::fromUtf8("理由: ") + QString::fromUtf8(c.worded)) << reason.toStdString();
        EXPECT_TRUE(detail.contains(QString::fromUtf8(c.reason))) << detail.toStdString();
        EXPECT_GE(questionWidth, questionTextWidth) << "the question line wraps";
        const QString tip = C(form).catalogueList->rowToolTip(0);
        EXPECT_TRUE(tip.startsWith(QString::fromUtf8("失敗しました: "))) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QString::fromUtf8(c.reason))) << tip.toStdString();
        EXPECT_EQ(dialogs.seen()[1].text, "ダウンロードが終了しました");
        EXPECT_EQ(dialogs.seen()[1].informativeText, "取得 0 件 (0 バイト)、最新 0 件、失敗 1 件");
        EXPECT_EQ(statusAtSummary, "1 個中 1 番目のダウンロード終了");
        expectControlsGivenBack();
    }
}

} // namespace

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The counter attaches itself to the widget as an event filter and does not own it. Qt takes
    // the filter off when the counter is destroyed.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The comparison adds 1 for a paint event and 0 for any other.
        paints += event->type() == QEvent::Paint;
        // Returning false passes the event on, so the widget still paints itself; returning true
        // would swallow it and change what is measured.
        return false;
    }
};

// Painting waits for frames during a run, but a row that takes its time is
// shown while it runs: its status line and the byte bar are painted as the
// body arrives, before the run ends.
TEST_F(DownloadRunTest, ARowThatTakesItsTimeIsPaintedWhileItRuns)
{
    // 40000 bytes in blocks of 1000 are 40 blocks, with 10 ms each about 0.4 seconds. That leaves
    // time for several frames within the one row.
    serve("/Tarvo/zip/Slow.zip", filledBody('s', 40000), BaseInstant, [](ScriptedServer::Answer& a) {
        a.blockSize = 1000;
        a.delayMsPerBlock = 10;
    });
    addRows({"Tarvo/zip/Slow.zip"});
    PaintCounter statusPaints(C(form).statusLabel);
    PaintCounter barPaints(C(form).byteBar);
    int statusPaintsDuringRun = 0;
    int barPaintsDuringRun = 0;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        // The counts are copied only while the run is in progress, so paints that come after it
        // has ended do not reach the numbers checked below.
        if (form->runInProgress()) {
            statusPaintsDuringRun = statusPaints.paints;
            barPaintsDuringRun = barPaints.paints;
        }
    });
    during.start(5);
    // Showing the window and adding the row may already have caused paints, so the counters start
    // from 0 just before the run.
    statusPaints.paints = barPaints.paints = 0;
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();
    EXPECT_GE(statusPaintsDuringRun, 1);
    EXPECT_GE(barPaintsDuringRun, 3) << "the byte bar was not painted as the body arrived";
    EXPECT_EQ(readAll(local("Tarvo/zip/Slow.zip")).size(), 40000);
}

// The byte bar's speed and time left belong to the body that arrives: once
// its row has ended they go, so neither the failure question after it nor
// the summary after a stop shows a speed that is no longer true.
TEST_F(DownloadRunTest, SpeedGoesWhenTheRowEndsAndAfterAStop)
{
    // The body is cut at 40000 of 60000 bytes, after about 40 blocks of 10 ms, so there is time
    // for a speed to appear before the row fails. The second row stalls instead and has to be
    // cancelled.
    serve("/Tarvo/zip/Cut.zip", filledBody('c', 60000), BaseInstant, [](ScriptedServer::Answer& a) {
        a.blockSize = 1000;
        a.delayMsPerBlock = 10;
        a.cutAfter = 40000;
    });
    serve("/Tarvo/zip/Stall.zip", filledBody('t', 200000), BaseInstant, [](ScriptedServer::Answer& a) { a.stallAfter = 65536; });
    struct Case {
        const char* name;
        std::initializer_list<const char*> rows;
        bool cancelOnSpeed; // Cancel once the speed shows
        std::size_t boxes;  // the failure question (answered "go on") and the summary
    };
    const Case cases[] = {
        {"a body cut short", {"Tarvo/zip/Cut.zip"}, false, 2},
        {"stopped during a body", {"Tarvo/zip/Stall.zip"}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C(form).catalogueList->clearRows();
        addRows(c.rows);
        bool speedSeen = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The bar shows text only while there is a speed to show, so its visible text is the
            // sign to wait for. `speedSeen` keeps the test from passing on a run that never showed
            // one.
            if (!form->runInProgress() || !C(form).byteBar->isTextVisible())
                return;
            speedSeen = true;
            if (c.cancelOnSpeed)
                C(form).cancelButton->click();
        });
        watch.start(5);
        QStringList speedAtBox; // the bar's text at each box, empty when none shows
        const auto record = [&](QWidget*) {
            speedAtBox << (C(form).byteBar->isTextVisible() ? C(form).byteBar->text() : QString());
        };
        ModalDialogs dialogs;
        // Only the last box is the summary and takes OK; one before it is the failure question and
        // takes Enter. With two boxes the answers are Enter and OK, with one just OK.
        for (std::size_t i = 0; i < c.boxes; ++i)
            dialogs.expect([&, i, last = i + 1 == c.boxes](QWidget* w) {
                record(w);
                (last ? ModalDialogs::pressButton("OK") : ModalDialogs::pressEnter())(w);
            });
        C(form).downloadButton->click();
        watch.stop();
        ASSERT_EQ(dialogs.seen().size(), c.boxes);
        EXPECT_TRUE(speedSeen) << "the body never showed a speed";
        // Expects one empty text per box: two for the cut body and one for the stopped run. Any
        // speed still showing at a box would leave its text in the list.
        EXPECT_EQ(speedAtBox, QStringList(static_cast<qsizetype>(c.boxes), QString()));
        EXPECT_FALSE(C(form).byteBar->isTextVisible());
    }
}

// Rows that each take a fraction of a millisecond still leave the window
// served: Cancel pressed among them ends the run within a few rows.
TEST_F(DownloadRunTest, CancelActsAmongQuickRows)
{
    std::vector<std::string> entries;
    // 300 rows would make 600 requests if the run went to its end, far more than the 40 at which
    // Cancel is pressed.
    for (int i = 0; i < 300; ++i) {
        entries.push_back("Tarvo/zip/Q" + std::to_string(i) + ".zip");
        serve("/" + entries.back(), "q", BaseInstant);
    }
    for (const std::string& e : entries)
        addRows({e.c_str()});
    QTimer canceller;
    bool pressed = false;
    std::size_t requestsAtCancel = 0;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (!pressed && server.requestCount() >= 40) {
            pressed = true;
            // The count is taken before the click, so the limit below allows just the HEAD and GET
            // of the row in flight: with 40 requests at Cancel, at most 42 in the end.
            requestsAtCancel = server.requestCount();
            C(form).cancelButton->click();
        }
    });
    // An interval of 0 fires whenever the event loop is served. If the run never served it,
    // `pressed` would stay false and the assertion below would say so.
    canceller.start(0);
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();
    ASSERT_TRUE(pressed) << "the window was not served during the run";
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(dialogs.seen()[0].text.endsWith("でダウンロードを中止しました")) << dialogs.seen()[0].text.toStdString();
    // The row in flight ends; no later row begins.
    EXPECT_LE(server.requestCount(), requestsAtCancel + 2);
    EXPECT_LT(server.requestCount(), 2 * entries.size());
    expectControlsGivenBack();
}

} // namespace

namespace {

// A row whose HEAD is busy once goes on after its wait: no question, just the summary.
TEST_F(DownloadRunTest, PassingFailureTriedAgainAsksNothing)
{
    const std::string body = filledBody('t', 20000);
    ScriptedServer::Answer ok = ScriptedServer::ok(body, "application/zip", httpDate(BaseInstant));
    // The HEAD answers differ by turn, 503 first and then the good one. The GET has its good
    // answer from the start, so only the first HEAD can fail.
    server.routeSequence("HEAD", "/Tarvo/zip/T.zip", {ScriptedServer::status("503 Service Unavailable"), ok});
    server.route("GET", "/Tarvo/zip/T.zip", ok);
    addRows({"Tarvo/zip/T.zip"});
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();

    ASSERT_EQ(dialogs.seen().size(), 1u) << "no failure prompt";
    EXPECT_EQ(dialogs.seen()[0].text, "ダウンロードが終了しました");
    // The busy HEAD is sent again and only then comes the GET. The failed try leaves no trace in
    // the dialogs, only in this list.
    EXPECT_EQ(requestLines(), (std::vector<std::string> {"HEAD /Tarvo/zip/T.zip", "HEAD /Tarvo/zip/T.zip",
                                                          "GET /Tarvo/zip/T.zip"}));
    EXPECT_TRUE(readAll(local("Tarvo/zip/T.zip")) == QByteArray::fromStdString(body));
    expectControlsGivenBack();
}

// A server that drops every kept connection just as the next request comes:
// every row of a long run is fetched all the same, without a question.
TEST_F(DownloadRunTest, KeptConnectionsThatDieFailNoRow)
{
    constexpr int Rows = 16;
    std::vector<std::string> bodies;
    for (int i = 0; i < Rows; ++i) {
        const std::string path = "/Tarvo/zip/K" + std::to_string(i) + ".zip";
        // Each body has its own letter and length, 'a' with 3000 bytes up to 'p' with 3015, so a
        // body saved under another row's name would be noticed.
        bodies.push_back(filledBody(static_cast<char>('a' + i), 3000 + static_cast<std::size_t>(i)));
        ScriptedServer::Answer answer = ScriptedServer::ok(bodies.back(), "application/zip", httpDate(BaseInstant));
        ScriptedServer::Answer head = answer;
        // The two ways of ending the connection alternate: even rows get Drop and odd rows Reset.
        // Only the HEAD carries them, so it is the GET after it that meets the dead connection.
        head.nextRequest = i % 2 ? ScriptedServer::Answer::NextRequest::Reset : ScriptedServer::Answer::NextRequest::Drop;
        server.route("HEAD", path, head);
        server.route("GET", path, answer);
        C(form).catalogueList->addRow(QString::fromStdString(path.substr(1)));
    }
    C(form).catalogueList->checkAll(true);
    form->onRowCheckToggled();
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();

    ASSERT_EQ(dialogs.seen().size(), 1u) << "no failure prompt";
    EXPECT_EQ(dialogs.seen()[0].text, "ダウンロードが終了しました");
    for (int i = 0; i < Rows; ++i)
        EXPECT_TRUE(readAll(local(QString("Tarvo/zip/K%1.zip").arg(i))) == QByteArray::fromStdString(bodies[static_cast<std::size_t>(i)]))
            << i;
    EXPECT_EQ(statusAtSummary, QStringLiteral("%1 個中 %1 番目のダウンロード終了").arg(Rows));
}

} // namespace

namespace {

// While another run holds the save folder, Download says so and starts nothing.
TEST_F(DownloadRunTest, DownloadIntoAFolderAnotherRunHoldsStartsNothing)
{
    serve("/Tarvo/zip/H.zip", "held", BaseInstant);
    addRows({"Tarvo/zip/H.zip"});
    {
        // The lock lasts as long as this object, that is to the end of the block. The run after
        // the block can therefore take the folder.
        const sorvane::FolderLock other(save);
        ASSERT_TRUE(other.held());
        ModalDialogs dialogs;
        dialogs.expect(ModalDialogs::pressButton("OK"));
        C(form).downloadButton->click();

        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0].text, QString::fromUtf8("保存先フォルダーには別のダウンロードが実行中です\r\n") + save + "/");
        // The folder is checked before any row begins: no request goes out, no file appears, and
        // the controls stay as they were with Download still enabled.
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/H.zip")));
        EXPECT_FALSE(form->runInProgress());
        EXPECT_TRUE(C(form).downloadButton->isEnabled());
        EXPECT_FALSE(C(form).cancelButton->isEnabled());
    }
    // Once the other run has ended, Download runs.
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();
    EXPECT_EQ(readAll(local("Tarvo/zip/H.zip")), "held");
}

} // namespace

namespace {

// Escape during a run is Cancel; outside a run it does nothing.
TEST_F(DownloadRunTest, EscapeDuringARunCancels)
{
    form->activateWindow();
    // No dialog is expected here, and the run flag shows that the key did not start anything
    // either.
    QTest::keyClick(form.get(), Qt::Key_Escape); // no run: nothing happens
    EXPECT_FALSE(form->runInProgress());

    serve("/Tarvo/zip/E.zip", filledBody('e', 200000), BaseInstant, [](ScriptedServer::Answer& a) { a.stallAfter = 65536; });
    addRows({"Tarvo/zip/E.zip"});
    QTimer escape;
    QObject::connect(&escape, &QTimer::timeout, [&] {
        if (C(form).byteBar->value() > 0 && bodyInFlight(QCoreApplication::applicationPid(), local("Tarvo/zip")) > 0) {
            escape.stop();
            // A real key press arrives at the widget with the focus, so it is sent there; the
            // window must get to see it from whichever control that is. Without a focus widget it
            // goes to the window itself.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_Escape);
        }
    });
    escape.start(2);
    ModalDialogs dialogs;
    dialogs.expect(summary());
    C(form).downloadButton->click();

    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, "Tarvo/zip/E.zip\r\nでダウンロードを中止しました");
    // The flag is the same one the Cancel button sets, so Escape takes the same path and leaves
    // the same state behind.
    EXPECT_TRUE(MainWindowProbe(*form).IsCancel());
    EXPECT_FALSE(QFileInfo::exists(local("Tarvo/zip/E.zip")));
    expectControlsGivenBack();
}

} // namespace

namespace {

// A save folder that does not exist and cannot be made is said once, naming
// it, before any row: no question per row, no request, nothing written.
TEST_F(DownloadRunTest, SaveFolderThatCannotBeMadeIsSaidOnceBeforeAnyRow)
{
    serve("/Tarvo/zip/A.zip", "bytes", BaseInstant);
    addRows({"Tarvo/zip/A.zip", "Tarvo/zip/B.zip"});
    // On Linux a path with a drive letter and backslashes is just an odd relative name. If it were
    // used as it stands, it would turn up in the current folder, which is compared at the end.
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    struct Case {
        const char* name;
        QString folder;
        const char* reason; // worded from the system's error, not its English text
    };
    // An ordinary file stands where a parent folder would be needed, so the folder below it cannot
    // be made whatever the permissions.
    const QString file = dir.filePath("a-file");
    writeFile(file, "x");
    const Case cases[] = {
        {"a drive of another system", " D:\\000 ", "その場所にフォルダーを作成できません"},
        {"below a file", file + "/mirror", "途中にフォルダーではないものがあります"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C(form).saveFolderEdit->setText(c.folder);
        ModalDialogs dialogs;
        dialogs.expect(ModalDialogs::pressButton("OK"));
        C(form).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), 1u);
        // The first folder is entered with a space on either side, and the message must name it
        // without them.
        EXPECT_TRUE(dialogs.seen()[0].text.startsWith(QString::fromUtf8("保存先フォルダーを作成できません\r\n") + c.folder.trimmed()))
            << dialogs.seen()[0].text.toStdString();
        EXPECT_TRUE(dialogs.seen()[0].text.contains(QString::fromUtf8("理由: ")));
        EXPECT_TRUE(dialogs.seen()[0].text.endsWith(QString::fromUtf8("\r\n理由: ") + QString::fromUtf8(c.reason)))
            << dialogs.seen()[0].text.toStdString();
        // Nothing was asked of the server although two rows are checked, and the single box
        // answered above shows that the rows brought no question of their own.
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_FALSE(form->runInProgress());
        EXPECT_TRUE(C(form).downloadButton->isEnabled());
    }
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before) << "nothing written here";
}

} // namespace

namespace {

// With the server gone every row fails: "以降のエラーは確認しない" with 無視 lets
// the rest of the run go on unasked; the summary counts every failure, and the
// next run asks again.
TEST_F(DownloadRunTest, AskNoMoreEndsTheFailureStorm)
{
    addRows({"Tarvo/zip/G1.zip", "Tarvo/zip/G2.zip", "Tarvo/zip/G3.zip", "Tarvo/zip/G4.zip"}); // all 404
    bool wasUnchecked = false;
    QString label;
    {
        ModalDialogs dialogs;
        dialogs.expect([&](QWidget* w) {
            auto* check = w->findChild<QCheckBox*>("AskNoMore");
            ASSERT_NE(check, nullptr);
            // The box must start unchecked, so pressing Enter on a question never silences the
            // later ones by accident. The state is read before the test checks it.
            wasUnchecked = !check->isChecked();
            label = check->text();
            check->setChecked(true);
            // The check mark takes effect together with the button that is pressed; here it goes
            // with ignoring, so the run goes on to the last row.
            ModalDialogs::pressButton(Ignore)(w);
        });
        dialogs.expect(summary());
        C(form).downloadButton->click();

        ASSERT_EQ(dialogs.seen().size(), 2u) << "one question, then the summary";
        EXPECT_EQ(dialogs.seen()[0].objectName, "FailurePrompt");
        EXPECT_EQ(dialogs.seen()[0].buttons, (QStringList{Yes, Ignore}));
        EXPECT_EQ(dialogs.seen()[0].defaultButton, Ignore);
        EXPECT_TRUE(wasUnchecked);
        EXPECT_EQ(label, "以降のエラーは確認しない");
        // Rows that fail unasked are still counted: one question was shown, but the summary tells
        // of 4 failures.
        EXPECT_EQ(dialogs.seen()[1].informativeText, "取得 0 件 (0 バイト)、最新 0 件、失敗 4 件");
        EXPECT_EQ(statusAtSummary, "4 個中 4 番目のダウンロード終了");
    }

    // The next run asks again; left unchecked, the box asks at every row.
    ModalDialogs again;
    // Four questions and one summary make the five boxes counted below. The check mark of the run
    // before must not carry over.
    for (int i = 0; i < 4; ++i)
        again.expect(ModalDialogs::pressEnter());
    again.expect(summary());
    C(form).downloadButton->click();
    EXPECT_EQ(again.seen().size(), 5u);
}

} // namespace

namespace {

// After a run the status line keeps its last text, the counts, until the next
// command: OK on the summary leaves it; List or Download clears it.
TEST_F(DownloadRunTest, StatusLineKeepsTheCountsUntilTheNextCommand)
{
    serve("/Tarvo/zip/A.zip", "bytes", BaseInstant);
    addRows({"Tarvo/zip/A.zip"});
    {
        ModalDialogs dialogs;
        dialogs.expect(summary());
        C(form).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), 1u);
    }
    EXPECT_EQ(statusAtSummary, "1 個中 1 番目のダウンロード終了");
    EXPECT_EQ(C(form).statusLabel->text(), statusAtSummary) << "kept after OK";
    // The slots behind the check marks run after the summary has closed. They update the controls
    // but must leave the status line alone.
    form->onRowCheckToggled();
    form->onCheckAllClicked();
    EXPECT_EQ(C(form).statusLabel->text(), statusAtSummary) << "check marks are no command";

    // List: this server has no index pages, so its message comes.
    QString statusDuringList = "not seen";
    ModalDialogs dialogs;
    dialogs.expect([&](QWidget* w) {
        // Read while the message is open, so the line must have been cleared when List began and
        // not only at its end. The starting text "not seen" makes the check fail if this answer is
        // never called.
        statusDuringList = C(form).statusLabel->text();
        ModalDialogs::pressButton("OK")(w);
    });
    C(form).listButton->click();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(statusDuringList.isEmpty()) << statusDuringList.toStdString();
    EXPECT_TRUE(C(form).statusLabel->text().isEmpty());
}

// The summary keeps its title and texts; a run with a failed row shows it
// with the warning icon, a clean run with the information icon.
TEST_F(DownloadRunTest, SummaryTakesTheWarningIconWhenARowFailed)
{
    serve("/Tarvo/zip/A.zip", "bytes", BaseInstant);
    // The tweak replaces the whole GET answer, while the HEAD set before it stays good. The row
    // therefore fails at its transfer.
    serve("/Tarvo/zip/B.zip", "bytes", BaseInstant,
          [](ScriptedServer::Answer& get) { get = ScriptedServer::status("404 Not Found"); });
    struct Case {
        const char* name;
        const char* row;
        QStyle::StandardPixmap icon;
        const char* counts;
    };
    const Case cases[] = {
        {"every row fetched", "Tarvo/zip/A.zip", QStyle::SP_MessageBoxInformation,
         "取得 1 件 (5 バイト)、最新 0 件、失敗 0 件"},
        {"a row failed", "Tarvo/zip/B.zip", QStyle::SP_MessageBoxWarning, "取得 0 件 (0 バイト)、最新 0 件、失敗 1 件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C(form).catalogueList->clearRows();
        addRows({c.row});
        ModalDialogs dialogs;
        QImage shown, expected;
        QString title;
        QFont boxFont;
        const auto recordIcon = [&](QWidget* w) {
            title = w->windowTitle();
            boxFont = w->font();
            const int size = w->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, w);
            // The expected image is made from the box's own style, size and pixel ratio, so the
            // comparison holds under any style and scaling. It must be made while the box exists.
            expected = w->style()->standardIcon(c.icon, nullptr, w).pixmap(QSize(size, size), w->devicePixelRatio()).toImage();
            if (const auto* icon = w->findChild<QLabel*>("MessageIcon"))
                shown = icon->pixmap().toImage();
            ModalDialogs::pressButton("OK")(w);
        };
        // The case with the warning icon is the one whose row fails, so a question comes before
        // its summary and needs an answer of its own in the queue.
        if (c.icon == QStyle::SP_MessageBoxWarning)
            dialogs.expect(ModalDialogs::pressEnter());
        dialogs.expect(recordIcon);
        C(form).downloadButton->click();
        ASSERT_FALSE(dialogs.seen().empty());
        EXPECT_EQ(dialogs.seen().back().text, "ダウンロードが終了しました");
        EXPECT_EQ(dialogs.seen().back().informativeText, QString::fromUtf8(c.counts));
        EXPECT_EQ(title, "情報");
        // In the window's font, not the desktop's.
        EXPECT_EQ(boxFont.family(), form->font().family());
        EXPECT_EQ(boxFont.pixelSize(), form->font().pixelSize());
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown, expected);
    }
}

// The summary's counts stand on one line: no word (nor "バイト") is broken.
TEST_F(DownloadRunTest, SummaryCountsAreNotBrokenInsideAWord)
{
    // 123456 bytes give a grouped number and so a longer line of counts, which is more likely to
    // be wrapped.
    serve("/Tarvo/zip/Big.zip", filledBody('z', 123456), BaseInstant);
    addRows({"Tarvo/zip/Big.zip"});
    ModalDialogs dialogs;
    QStringList lines;
    dialogs.expect([&](QWidget* w) {
        if (auto* label = w->findChild<QLabel*>("InformativeText"))
            lines = sorvane::test::shownLines(*label);
        ModalDialogs::pressButton("OK")(w);
    });
    C(form).downloadButton->click();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].informativeText, "取得 1 件 (123,456 バイト)、最新 0 件、失敗 0 件");
    // The label must show exactly one line, equal to the full text. A break anywhere would give
    // two entries in the list.
    EXPECT_EQ(lines, QStringList {dialogs.seen()[0].informativeText});
}

// The failure question names the URL as the row asked for it ("\\" in the
// entry reads as "/") and the local path as the file system names it.
TEST_F(DownloadRunTest, FailureQuestionShowsTheRequestedUrlAndTheNativePath)
{
    serve("/Tarvo/zip/T12_Tabs.zip", "bytes", BaseInstant,
          [](ScriptedServer::Answer& get) { get = ScriptedServer::status("404 Not Found"); });
    addRows({"Tarvo\\zip\\T12_Tabs.zip"});
    ModalDialogs dialogs;
    QString reason, detail;
    dialogs.expect(goOnRecordingReason(reason, &detail));
    dialogs.expect(summary());
    C(form).downloadButton->click();
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[0].text, "Tarvo\\zip\\T12_Tabs.zip\r\nのダウンロードに失敗しました");
    // All three lines are compared at once: the cause, the URL with "/" in place of the entry's
    // backslashes, and the path under the save folder. The question's main text still shows the
    // entry as it was written.
    EXPECT_EQ(reason, QStringList({QString::fromUtf8("理由: サーバーにファイルがありません (HTTP 404)"),
                                   QString::fromStdString(server.baseUrl()) + "Tarvo/zip/T12_Tabs.zip",
                                   local("Tarvo/zip/T12_Tabs.zip")})
                          .join('\n'));
    EXPECT_TRUE(detail.contains("404 Not Found")) << detail.toStdString();
    EXPECT_TRUE(C(form).catalogueList->rowToolTip(0).contains(QString::fromStdString(server.baseUrl())
                                                                   + "Tarvo/zip/T12_Tabs.zip"));
}

} // namespace
