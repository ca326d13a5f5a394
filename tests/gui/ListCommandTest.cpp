// The List command on the real window against the scripted loopback server.

#include "gui/Desktop.h"
#include "gui/MainWindow.h"
#include "gui/CatalogueModel.h"
#include "gui/CheckListBox.h"
#include "support/WindowControls.h"
#include "catalogue/SiteLayout.h"
#include "support/ModalDialogs.h"
#include "support/TestFiles.h"
#include "support/ScriptedServer.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using sorvane::CheckListBox;
using sorvane::MainWindow;
using sorvane::SiteLayout;
using sorvane::test::ModalDialogs;
using sorvane::test::ScriptedServer;

using sorvane::test::C;
namespace {

const char* const PartialMessage = "一部のファイル名が取得できませんでした";

ScriptedServer::Answer html(const std::string& body)
{
    return ScriptedServer::ok(body, "text/html");
}

class ListCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Page 1: both masks, the S00_ exclusion, .html, fragments, absolute links, no href.
        server.route("GET", "/Tarvo/prelna/prelnaIndex.htm",
                     html("<html><body><h1>Prelna</h1>\n"
                          "<a href=\"012_Intro.htm\">intro</a>\n"
                          "<A HREF=\"S05_Grid.HTM\">grid</A>\n"
                          "<a href=\"S00_Top.htm\">top</a><a href=\"013_x.html\">html</a>\n"
                          "<a name=\"anchor-only\">no link</a><a href=\"012_Intro.htm#top\">frag</a>\n"
                          "<a href=\"http://elsewhere.example/123_Abs.htm\">abs</a>\n"
                          "<div><p><a href=\"123_S00_x.htm\">deep</a></p></div></body></html>"));
        // Page 2: nothing but its lead entry.
        server.route("GET", "/Tarvo/vexori/vexoriIndex.htm", html("<html><body>no samples yet</body></html>"));
        server.route("GET", "/Tarvo/trundal/trundalIndex.htm",
                     html("<html><body><a href=\"T12_Tree.htm\">t</a><a href=\"../x/999_No.htm\">no</a>"
                          "<a href=\"G07_Gauge.htm\">g</a></body></html>"));
        // Page 4 links three sample pages (one twice) and links the rule skips.
        server.route("GET", "/Tarvo/olvaro/olvaroIndex.htm",
                     html("<html><body><a href=\"Alpha.htm\">a</a><a href=\"../prelna/x.htm\">skip</a>"
                          "<a href=\"sub/Beta.htm\">b</a><a href=\"Gamma.html\">skip</a>"
                          "<a href=\"Gamma.htm\">c</a><a href=\"Alpha.htm\">a again</a></body></html>"));
        server.route("GET", "/Tarvo/olvaro/Alpha.htm",
                     html("<a href=\"../zip/Alpha.zip\">zip</a><a href=\"Alpha.htm\">self</a>"
                          "<a href=\"../ZIP/AlphaDocs.ZIP\">docs</a>"));
        server.route("GET", "/Tarvo/olvaro/sub/Beta.htm", html("<a href=\"../zip/old/Beta.zip\">zip</a>"));
        server.route("GET", "/Tarvo/olvaro/Gamma.htm", html("<a href=\"../zip/Gamma.zip\">zip</a>"));
    }

    QStringList expectedAllPages() const
    {
        QStringList rows = {"Tarvo/zip/Quellin.zip",    "Tarvo\\zip\\012_Intro.zip", "Tarvo\\zip\\S05_Grid.zip",
                            "Tarvo\\zip\\123_S00_x.zip", "Tarvo/zip/imgkit.zip",      "Tarvo/zip/R000_Flexpane.zip",
                            "Tarvo\\zip\\T12_Tree.zip",  "Tarvo\\zip\\G07_Gauge.zip",  "Tarvo\\zip\\Alpha.zip",
                            "Tarvo\\zip\\AlphaDocs.ZIP", "Tarvo\\zip\\old/Beta.zip",   "Tarvo\\zip\\Gamma.zip",
                            "Tarvo\\zip\\Alpha.zip",     "Tarvo\\zip\\AlphaDocs.ZIP"};
        rows << SiteLayout::fixedEntries();
        return rows;
    }

    std::unique_ptr<MainWindow> makeWindow(const std::string& base)
    {
        auto form = std::make_unique<MainWindow>(QString::fromStdString(base), dir.filePath("s.ini"));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    static QStringList rowsOf(const MainWindow& window)
    {
        QStringList rows;
        for (int i = 0; i < C(window).catalogueList->count(); ++i)
            rows << C(window).catalogueList->rowText(i);
        return rows;
    }

    static void expectAllCheckedAndDownloadEnabled(const MainWindow& window)
    {
        for (int i = 0; i < C(window).catalogueList->count(); ++i)
            EXPECT_TRUE(C(window).catalogueList->isChecked(i)) << "row " << i;
        EXPECT_TRUE(C(window).downloadButton->isEnabled());
        EXPECT_FALSE(C(window).cancelButton->isEnabled());
        EXPECT_FALSE(C(window).checkAllButton->isEnabled());
        EXPECT_TRUE(C(window).uncheckAllButton->isEnabled());
        EXPECT_EQ(C(window).fileBar->value(), 0);
        EXPECT_EQ(C(window).byteBar->value(), 0);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }

    QTemporaryDir dir;
    ScriptedServer server;
};

TEST_F(ListCommandTest, EveryPageSucceedsGivesTheCatalogueInOrderWithoutMessage)
{
    auto window = makeWindow(server.baseUrl());
    ModalDialogs dialogs;
    C(window).listButton->click();

    EXPECT_EQ(rowsOf(*window), expectedAllPages());
    EXPECT_TRUE(dialogs.seen().empty());
    expectAllCheckedAndDownloadEnabled(*window);
    EXPECT_EQ(C(window).catalogueList->font().family(), "Courier New");
    EXPECT_EQ(C(window).catalogueList->font().pointSize(), 9);
    EXPECT_EQ(C(window).catalogueList->rowRect(0).height(), 15);
    EXPECT_TRUE(C(window).statusLabel->text().isEmpty());

    // The sample pages were fetched from the sample folder, Alpha twice.
    int alphaFetches = 0;
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        alphaFetches += r.target == "/Tarvo/olvaro/Alpha.htm";
    }
    EXPECT_EQ(alphaFetches, 2);

}

struct FailureCase {
    const char* name;
    std::function<void(ScriptedServer&)> breakSite;
    std::function<QStringList(QStringList)> expectRows; // from the all-pages rows
    const char* reason;     // why the page failed, as the message says it
    const char* failedPage; // the page that failed, below the site
    const char* detail;     // part of the library's own text, the reason's tooltip
};

// The message answered with OK, recording the reason beneath it and its tooltip.
ModalDialogs::Answer okRecordingReason(QString& reason, QString& detail)
{
    return [&reason, &detail](QWidget* w) {
        if (auto* label = w->findChild<QLabel*>("FailureReason")) {
            reason = label->text();
            detail = label->toolTip();
        }
        ModalDialogs::pressButton("OK")(w);
    };
}

TEST_F(ListCommandTest, FailedPagesLeaveTheirEntriesOutAndShowTheMessageOnce)
{
    const QStringList fixed = SiteLayout::fixedEntries();
    const std::vector<FailureCase> cases = {
        {"second index page answers 404",
         [](ScriptedServer& s) {
             s.route("GET", "/Tarvo/vexori/vexoriIndex.htm", ScriptedServer::status("404 Not Found"));
         },
         [](QStringList rows) {
             rows.removeAt(4); // its lead entry
             return rows;
         },
         "サーバーにファイルがありません (HTTP 404)", "Tarvo/vexori/vexoriIndex.htm", "404 Not Found"},
        {"third sample page fails",
         [](ScriptedServer& s) { s.route("GET", "/Tarvo/olvaro/Gamma.htm", ScriptedServer::status("500 Oops")); },
         [](QStringList rows) {
             // Alpha and Beta stay; Gamma and the second Alpha are never collected.
             rows.remove(11, 3);
             return rows;
         },
         "サーバー側でエラーが起きました (HTTP 500)", "Tarvo/olvaro/Gamma.htm", "500 Oops"},
        {"index page redirects before any download",
         [](ScriptedServer& s) {
             s.route("GET", "/Tarvo/trundal/trundalIndex.htm",
                     ScriptedServer::status("302 Found", {{"Location", "/elsewhere.htm"}}));
         },
         [](QStringList rows) {
             rows.remove(5, 3);
             return rows;
         },
         "サーバーがファイルではなく HTTP 302 を返しました", "Tarvo/trundal/trundalIndex.htm", "302 Found"},
        {"second index page stops after its status line",
         [](ScriptedServer& s) {
             ScriptedServer::Answer stalled;
             stalled.raw = "HTTP/1.1 200 OK\r\n";
             stalled.hold = true;
             s.route("GET", "/Tarvo/vexori/vexoriIndex.htm", stalled);
         },
         [](QStringList rows) {
             rows.removeAt(4);
             return rows;
         },
         "サーバーの応答が途絶えました", "Tarvo/vexori/vexoriIndex.htm", "no data received"},
    };
    // A page that stops arriving fails once the client's silence limit passes,
    // shortened here as a user can.
    qputenv("SORVANE_HTTP_IDLE_TIMEOUT_MS", "300");
    struct Unset {
        ~Unset() { qunsetenv("SORVANE_HTTP_IDLE_TIMEOUT_MS"); }
    } unset;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.breakSite(server);
        auto window = makeWindow(server.baseUrl());
        ModalDialogs dialogs;
        QString reason, detail;
        dialogs.expect(okRecordingReason(reason, detail));
        C(window).listButton->click();

        EXPECT_EQ(rowsOf(*window), c.expectRows(expectedAllPages()));
        ASSERT_EQ(dialogs.seen().size(), 1u);
        const auto& box = dialogs.seen()[0];
        EXPECT_EQ(box.title, "情報");
        EXPECT_EQ(box.text, PartialMessage);
        // Below the message, how to name another site.
        EXPECT_TRUE(box.informativeText.contains("[AppInfo]") && box.informativeText.contains("SiteURL="))
            << box.informativeText.toStdString();
        // Beneath it, the page that failed and why, as the failure question says it.
        const QString url = QString::fromStdString(server.baseUrl()) + c.failedPage;
        EXPECT_EQ(reason, QString::fromUtf8("理由: ") + QString::fromUtf8(c.reason) + "\n" + url);
        EXPECT_TRUE(detail.startsWith(url + ": ")) << detail.toStdString();
        EXPECT_TRUE(detail.contains(c.detail)) << detail.toStdString();
        EXPECT_EQ(box.buttons, QStringList{"OK"});
        EXPECT_EQ(box.x, window->x() + 50);
        EXPECT_EQ(box.y, window->y() + 100);
        expectAllCheckedAndDownloadEnabled(*window);
    }
}

TEST_F(ListCommandTest, UnreachableSiteGivesTheFixedEntriesAndTheMessage)
{
    // A port that nothing listens on: bind one, then close it.
    std::string deadBase;
    {
        ScriptedServer gone;
        deadBase = gone.baseUrl();
    }
    auto window = makeWindow(deadBase);
    ModalDialogs dialogs;
    QString reason, detail;
    dialogs.expect([&](QWidget* w) {
        if (auto* label = w->findChild<QLabel*>("FailureReason")) {
            reason = label->text();
            detail = label->toolTip();
        }
        ModalDialogs::pressEnter()(w);
    });
    C(window).listButton->click();
    EXPECT_EQ(rowsOf(*window), SiteLayout::fixedEntries());
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, PartialMessage);
    // The four pages failed alike: their reason is said once, in the window's
    // words, above the pages; the library's text only in the tooltip.
    QStringList expected = {QString::fromUtf8("理由: サーバーに接続できません")};
    const SiteLayout site(QString::fromStdString(deadBase));
    for (const auto& page : SiteLayout::indexPages())
        expected << site.indexPageUrl(page);
    EXPECT_EQ(reason, expected.join('\n'));
    EXPECT_EQ(detail.count('\n'), 3) << detail.toStdString();
    EXPECT_FALSE(reason.contains("onnect to")) << reason.toStdString();
    expectAllCheckedAndDownloadEnabled(*window);
}

TEST_F(ListCommandTest, SecondRefreshReplacesTheListWithEveryRowCheckedAgain)
{
    auto window = makeWindow(server.baseUrl());
    ModalDialogs dialogs;
    C(window).listButton->click();
    C(window).uncheckAllButton->click();
    C(window).catalogueList->setChecked(3, true);
    C(window).listButton->click();
    EXPECT_EQ(rowsOf(*window), expectedAllPages());
    expectAllCheckedAndDownloadEnabled(*window);
    EXPECT_TRUE(dialogs.seen().empty());
}

TEST_F(ListCommandTest, SecondListPressedDuringARefreshRunsInsideIt)
{
    auto window = makeWindow(server.baseUrl());
    int nested = 0;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        // Once the first page is asked for, press List again while the first
        // refresh handles events (its first job reads that page while the next
        // one is fetched).
        if (nested == 0 && server.requestCount() >= 1) {
            ++nested;
            C(window).listButton->click();
        }
    });
    press.start(0);
    ModalDialogs dialogs;
    C(window).listButton->click();
    press.stop();
    ASSERT_EQ(nested, 1);

    // The inner refresh replaced the list; the outer one then appended what it
    // had left, and the fixed entries once more.
    const QStringList rows = rowsOf(*window);
    const QStringList inner = expectedAllPages();
    const QStringList fixed = SiteLayout::fixedEntries();
    ASSERT_GT(rows.size(), inner.size() + fixed.size());
    EXPECT_EQ(rows.mid(0, inner.size()), inner);
    EXPECT_EQ(rows.mid(rows.size() - fixed.size()), fixed);
    EXPECT_TRUE(rows.mid(inner.size()).contains("Tarvo/zip/imgkit.zip")) << "the outer refresh went on with page 2";
    EXPECT_TRUE(dialogs.seen().empty());
    expectAllCheckedAndDownloadEnabled(*window);
}

TEST_F(ListCommandTest, ShiftJisIndexPageDeclaredByMetaElement)
{
    QStringEncoder toSjis("Shift_JIS");
    ASSERT_TRUE(toSjis.isValid());
    const QString page = QString::fromUtf8(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
        "<title>サンプル一覧</title></head><body><p>日本語の説明</p>"
        "<a href=\"045_表示.htm\">表示</a><a href=\"S07_Zoom.htm\">ズーム</a></body></html>");
    const QByteArray bytes = toSjis.encode(page);
    server.route("GET", "/Tarvo/prelna/prelnaIndex.htm", html(bytes.toStdString()));

    auto window = makeWindow(server.baseUrl());
    ModalDialogs dialogs;
    C(window).listButton->click();
    const QStringList rows = rowsOf(*window);
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows[0], "Tarvo/zip/Quellin.zip");
    EXPECT_EQ(rows[1], QString::fromUtf8("Tarvo\\zip\\045_表示.zip"));
    EXPECT_EQ(rows[2], "Tarvo\\zip\\S07_Zoom.zip");
    EXPECT_EQ(rows[3], "Tarvo/zip/imgkit.zip");
    EXPECT_TRUE(dialogs.seen().empty());
}

TEST_F(ListCommandTest, DownloadStaysDisabledWhileTheListRuns)
{
    // A slow page keeps the refresh busy; the window keeps handling events.
    ScriptedServer::Answer slow = html(std::string(4000, ' ') + "<a href=\"012_Intro.htm\">x</a>");
    slow.blockSize = 500;
    slow.delayMsPerBlock = 30;
    server.route("GET", "/Tarvo/vexori/vexoriIndex.htm", slow);
    auto window = makeWindow(server.baseUrl());
    C(window).catalogueList->addRow("old row");
    window->onCheckAllClicked();
    ASSERT_TRUE(C(window).downloadButton->isEnabled());

    bool sawDisabledDuringList = false;
    bool sawBusyCursor = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (server.requestCount() >= 1 && C(window).catalogueList->count() < 23) {
            sawDisabledDuringList = sawDisabledDuringList || !C(window).downloadButton->isEnabled();
            sawBusyCursor = sawBusyCursor || (QGuiApplication::overrideCursor()
                                              && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
        }
    });
    probe.start(5);
    ModalDialogs dialogs;
    C(window).listButton->click();
    probe.stop();
    EXPECT_TRUE(sawDisabledDuringList);
    EXPECT_TRUE(sawBusyCursor);
    expectAllCheckedAndDownloadEnabled(*window);
}

// A page is parsed off the window thread: while a page that costs far more to
// parse than to fetch is read (the misc page: nothing else is asked for until
// it is read, and its rows come only after), the window goes on handling events.
// List's rows join the model in batches (one insertion before each time the
// window serves its events, the rest at the end), not one insertion a row,
// and every row arrives once, in order.
TEST_F(ListCommandTest, RowsJoinTheModelInBatches)
{
    auto window = makeWindow(server.baseUrl());
    const sorvane::CatalogueModel& rows = C(window).catalogueList->rows();
    int insertions = 0;
    int inserted = 0;
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        EXPECT_EQ(first, inserted) << "rows are appended at the end";
        ++insertions;
        inserted += last - first + 1;
    });
    ModalDialogs dialogs;
    C(window).listButton->click();
    const QStringList expected = expectedAllPages();
    EXPECT_EQ(rowsOf(*window), expected);
    EXPECT_EQ(inserted, expected.size());
    EXPECT_GE(insertions, 1);
    // At most one insertion per page read and one at the end.
    EXPECT_LE(insertions, static_cast<int>(server.requestCount()) + 1) << insertions << " for " << expected.size();
}

// While List works the status line says so, through the window's language;
// at List's end it is empty again.
TEST_F(ListCommandTest, StatusLineSaysListIsWorking)
{
    auto window = makeWindow(server.baseUrl());
    QStringList told;
    QObject::connect(window.get(), &MainWindow::statusTextChanged, [&](const QString& text) { told << text; });
    QString shownWhileListing;
    // Fires in List's first wait for a page.
    QTimer::singleShot(0, window.get(), [&] { shownWhileListing = C(window).statusLabel->text(); });
    ModalDialogs dialogs;
    C(window).listButton->click();
    EXPECT_TRUE(told.contains(QString::fromUtf8("一覧を取得しています..."))) << told.join('|').toStdString();
    EXPECT_EQ(shownWhileListing, QString::fromUtf8("一覧を取得しています..."));
    EXPECT_TRUE(C(window).statusLabel->text().isEmpty());
}

TEST_F(ListCommandTest, WindowHandlesEventsWhileAPageIsParsed)
{
    std::string heavy = "<html><body>";
    for (int i = 0; i < 400000; ++i)
        heavy += "x<br>";
    server.route("GET", "/Tarvo/olvaro/olvaroIndex.htm", html(heavy));
    auto window = makeWindow(server.baseUrl());

    const int sectionRows = 8; // the rows of pages 1 to 3
    int ticksWhileParsing = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The misc page asked for and the rows of page 3 in: page 3 is read,
        // and the misc page is being fetched or read.
        if (server.requestCount() == 4 && C(window).catalogueList->count() == sectionRows)
            ++ticksWhileParsing;
    });
    tick.start(1);
    ModalDialogs dialogs;
    C(window).listButton->click();
    tick.stop();

    EXPECT_EQ(server.requestCount(), 4u);
    EXPECT_EQ(rowsOf(*window), expectedAllPages().mid(0, sectionRows) + SiteLayout::fixedEntries());
    // Fetching the page over loopback takes a few milliseconds; reading it a
    // few hundred, all of them with the window's loop turning.
    EXPECT_GE(ticksWhileParsing, 20);
}

} // namespace

namespace {

// The window's site at start: SiteURL of the settings file; a bad value is
// said in a box naming the file and the key, and the built-in site is used.
TEST(WindowStartSite, SiteUrlOfTheSettingsOrTheBuiltInSiteAfterAWarning)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sorvane.ini");
    const QString builtIn = QStringLiteral("http://127.0.0.1:8750/");
    EXPECT_EQ(sorvane::Desktop::siteFromSettings(path, builtIn), builtIn) << "no settings file";
    sorvane::test::writeFile(path, "[AppInfo]\r\nSiteURL=https://mirror.example.org/samples/\r\n");
    EXPECT_EQ(sorvane::Desktop::siteFromSettings(path, builtIn), "https://mirror.example.org/samples/");

    sorvane::test::writeFile(path, "[AppInfo]\r\nSiteURL=https://mirror.example.org/samples\r\n");
    sorvane::test::ModalDialogs dialogs;
    dialogs.expect(sorvane::test::ModalDialogs::pressEnter());
    EXPECT_EQ(sorvane::Desktop::siteFromSettings(path, builtIn), builtIn);
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].objectName, "SiteSettingBox");
    EXPECT_TRUE(dialogs.seen()[0].text.startsWith(path + ": [AppInfo] SiteURL: ")) << dialogs.seen()[0].text.toStdString();
    EXPECT_TRUE(dialogs.seen()[0].text.contains(builtIn)) << dialogs.seen()[0].text.toStdString();
}

} // namespace
