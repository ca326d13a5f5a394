// The refresh over loopback: the index pages are read while the next ones are
// fetched, the requests keep their order, the rows keep the pages' order, and
// the sample pages of the misc page are asked for one by one.
#include "catalogue/CatalogueRefresh.h"
#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "net/HttpClient.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace sorvane {
namespace {

struct Refreshed {
    bool allPages = false;
    std::vector<std::pair<QString, std::size_t>> rows; // each row with the requests the server had seen by then
    QStringList failed;
    std::vector<std::string> targets;
};

// Runs one whole refresh against the server and hands back everything it caused. The request log
// is not cleared here, so a test that calls this twice on the same server has to call
// clearRequests() first, or the targets of both runs pile up.
Refreshed refresh(test::ScriptedServer& server)
{
    const SiteLayout site(QString::fromStdString(server.baseUrl()));
    HttpClient client;
    InlineJobRunner jobs;
    Refreshed result;
    RefreshSink sink;
    // Stamps each row with the number of requests the server has had at the moment the row is
    // delivered. That is how a test can tell a row read early from one held back until later pages
    // were asked for.
    sink.addRow = [&](const QString& entry) { result.rows.emplace_back(entry, server.requestCount()); };
    sink.keepResponsive = [] {};
    sink.pageFailed = [&](const QString& url, const QString&) { result.failed << url; };
    // With a single try per request a failing page shows up exactly once in the targets, so the
    // tests can count requests without allowing for retries.
    result.allPages
        = refreshCatalogue(client, site, jobs, sink, HttpRequest::Redirects::Refuse, RetryPolicy::withTries(1));
    for (const auto& request : server.requests())
        result.targets.push_back(request.target);
    return result;
}

// A small site in which each of the first three index pages links to one sample and the fourth
// links to two sample pages, which in turn link to their zips. GoogleTest builds a new fixture for
// each test, so routes changed in one test do not reach another.
class CatalogueRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& pages = SiteLayout::indexPages();
        // The bodies stand in the order of SiteLayout::indexPages(), and the loop below runs to
        // the size of that list, so a page added there needs a body here as well.
        const std::string bodies[] = { "<a href=\"001_First.htm\">1</a>", "<a href=\"002_Second.htm\">2</a>",
                                       "<a href=\"003_Third.htm\">3</a>",
                                       "<a href=\"One.htm\">1</a><a href=\"Two.htm\">2</a>" };
        for (std::size_t i = 0; i < pages.size(); ++i)
            server.route("GET", "/" + pages[i].path.toStdString(), test::ScriptedServer::ok(bodies[i], "text/html"));
        server.route("GET", "/" + folder() + "One.htm", test::ScriptedServer::ok("<a href=\"../zip/One.zip\">z</a>", "text/html"));
        server.route("GET", "/" + folder() + "Two.htm", test::ScriptedServer::ok("<a href=\"../zip/Two.zip\">z</a>", "text/html"));
    }
    static std::string folder() { return SiteLayout::samplePageFolder().toStdString(); }
    // Gives the path with its leading slash, the form that both the routes and the recorded
    // targets use.
    static std::string indexTarget(std::size_t i) { return "/" + SiteLayout::indexPages()[i].path.toStdString(); }

    test::ScriptedServer server;
};

TEST_F(CatalogueRefreshTest, IndexPagesAreReadWhileTheNextAreFetched)
{
    const Refreshed refreshed = refresh(server);
    const auto& pages = SiteLayout::indexPages();
    EXPECT_TRUE(refreshed.allPages);
    EXPECT_TRUE(refreshed.failed.isEmpty());
    const std::vector<std::string> expectedTargets
        = { indexTarget(0), indexTarget(1), indexTarget(2), indexTarget(3), "/" + folder() + "One.htm",
            "/" + folder() + "Two.htm" };
    EXPECT_EQ(refreshed.targets, expectedTargets);

    QStringList rows;
    for (const auto& row : refreshed.rows)
        rows << row.first;
    // Each of the first three pages gives its lead entry and then its links, with 001_First.htm
    // turned into Tarvo\zip\001_First.zip. The fourth adds no lead entry: its rows come from the
    // zip links on One.htm and Two.htm, and the fixed entries close the list.
    const QStringList expectedRows = QStringList { pages[0].leadEntry, "Tarvo\\zip\\001_First.zip", pages[1].leadEntry,
                                                   "Tarvo\\zip\\002_Second.zip", pages[2].leadEntry,
                                                   "Tarvo\\zip\\003_Third.zip", "Tarvo\\zip\\One.zip",
                                                   "Tarvo\\zip\\Two.zip" }
        + SiteLayout::fixedEntries();
    EXPECT_EQ(rows, expectedRows);

    // The rows of the index pages come once all four have been asked for; the
    // misc page's sample pages, each read before the next is asked for, follow.
    const std::size_t seenAt[] = { 4, 4, 4, 4, 4, 4, 5, 6 };
    for (std::size_t i = 0; i < std::size(seenAt); ++i)
        EXPECT_EQ(refreshed.rows[i].second, seenAt[i]) << refreshed.rows[i].first.toStdString();
}

// A page that fails, fetched or read, leaves the next page's request and rows as they were.
TEST_F(CatalogueRefreshTest, FailedPageLeavesTheNextOneAsItWas)
{
    const auto& pages = SiteLayout::indexPages();
    struct Case {
        const char* name;
        test::ScriptedServer::Answer answer;
    };
    // A page that arrives well but is meant to fail in the reading. The 1000 b elements are never
    // closed, so by the HTML parsing rules they are opened again for the text of each later div,
    // about 1000 times 2000 or two million elements in all. The ids differ because the rules keep
    // no more than three identical ones for reopening.
    std::string unreadable = "<div>";
    for (int i = 0; i < 1000; ++i)
        unreadable += "<b id=" + std::to_string(i) + ">";
    unreadable += "</div>";
    for (int i = 0; i < 2000; ++i)
        unreadable += "<div>x</div>";
    const Case cases[] = { { "status", test::ScriptedServer::status("404 Not Found") },
                           { "unreadable", test::ScriptedServer::ok(unreadable, "text/html") } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case so that the size checked below counts one run. The new
        // route takes the place of the page's earlier answer, while the other pages keep those
        // from SetUp.
        server.clearRequests();
        server.route("GET", indexTarget(1), c.answer);
        const Refreshed refreshed = refresh(server);
        EXPECT_FALSE(refreshed.allPages);
        EXPECT_EQ(refreshed.failed, QStringList { SiteLayout(QString::fromStdString(server.baseUrl())).indexPageUrl(pages[1]) });
        // Six is four index pages, the failed one included, plus two sample pages. The check is an
        // ASSERT because the next line indexes into the list.
        ASSERT_EQ(refreshed.targets.size(), 6u) << ::testing::PrintToString(refreshed.targets);
        EXPECT_EQ(refreshed.targets[2], indexTarget(2));
        QStringList rows;
        for (const auto& row : refreshed.rows)
            rows << row.first;
        // The rows of the third page follow straight after those of the first: the failed page
        // leaves out its lead entry too, not just its links.
        EXPECT_EQ(rows.mid(0, 4), (QStringList { pages[0].leadEntry, "Tarvo\\zip\\001_First.zip", pages[2].leadEntry,
                                                 "Tarvo\\zip\\003_Third.zip" }));
    }
}

// The refresh with a recording sink and the default retries.
class CatalogueRefreshTableTest : public ::testing::Test {
protected:
    static test::ScriptedServer::Answer html(const std::string& body) { return test::ScriptedServer::ok(body, "text/html"); }

    void SetUp() override { routePages(); }

    // Kept apart from SetUp because the table test calls it again after each case to put a broken
    // page back. The paths are written out rather than taken from SiteLayout, so a change of the
    // layout shows up as a failure.
    void routePages()
    {
        // Of the three links two become rows: the upper-case S05_Grid.HTM still gives
        // S05_Grid.zip, while S00_Top.htm gives none.
        server.route("GET", "/Tarvo/prelna/prelnaIndex.htm",
                     html("<html><body><a href=\"012_Intro.htm\">intro</a>\n<A HREF=\"S05_Grid.HTM\">grid</A>"
                          "<a href=\"S00_Top.htm\">skipped</a></body></html>"));
        // A page without links still counts as read and yields its lead entry, the single row of
        // page2 below.
        server.route("GET", "/Tarvo/vexori/vexoriIndex.htm", html("<html><body>no samples yet</body></html>"));
        server.route("GET", "/Tarvo/trundal/trundalIndex.htm", html("<html><body><a href=\"T12_Tree.htm\">t</a></body></html>"));
        server.route("GET", "/Tarvo/olvaro/olvaroIndex.htm",
                     html("<html><body><a href=\"Alpha.htm\">a</a><a href=\"Gamma.htm\">c</a></body></html>"));
        server.route("GET", "/Tarvo/olvaro/Alpha.htm", html("<a href=\"../zip/Alpha.zip\">zip</a>"));
        server.route("GET", "/Tarvo/olvaro/Gamma.htm", html("<a href=\"../zip/Gamma.zip\">zip</a>"));
    }

    test::ScriptedServer server;
};

TEST_F(CatalogueRefreshTableTest, RowsInPageOrderWithTheFixedEntriesLast)
{
    // The lead entries have forward slashes and the rows made from links have backslashes. The
    // comparison is exact, so the mix matters.
    const QStringList page1 = {"Tarvo/zip/Quellin.zip", "Tarvo\\zip\\012_Intro.zip", "Tarvo\\zip\\S05_Grid.zip"};
    const QStringList page2 = {"Tarvo/zip/imgkit.zip"};
    const QStringList page3 = {"Tarvo/zip/R000_Flexpane.zip", "Tarvo\\zip\\T12_Tree.zip"};
    const QStringList alpha = {"Tarvo\\zip\\Alpha.zip"};
    const QStringList gamma = {"Tarvo\\zip\\Gamma.zip"};
    struct Case {
        const char* name;
        const char* brokenPage; // answered 404; nullptr: none
        bool allPages;
        QStringList rows;       // before the fixed entries
    };
    // A broken index page costs its own rows and the result flag, nothing else. For the misc index
    // page its own rows are those of both sample pages, alpha and gamma.
    const std::vector<Case> cases = {
        {"every page read", nullptr, true, page1 + page2 + page3 + alpha + gamma},
        {"first index page 404", "/Tarvo/prelna/prelnaIndex.htm", false, page2 + page3 + alpha + gamma},
        {"second index page 404", "/Tarvo/vexori/vexoriIndex.htm", false, page1 + page3 + alpha + gamma},
        {"third index page 404", "/Tarvo/trundal/trundalIndex.htm", false, page1 + page2 + alpha + gamma},
        {"misc index page 404", "/Tarvo/olvaro/olvaroIndex.htm", false, page1 + page2 + page3},
        // The misc page ends at its failed sample page; what came before stays.
        {"second sample page 404", "/Tarvo/olvaro/Gamma.htm", false, page1 + page2 + page3 + alpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.brokenPage)
            server.route("GET", c.brokenPage, test::ScriptedServer::status("404 Not Found"));
        server.clearRequests();

        HttpClient client;
        InlineJobRunner jobs;
        const SiteLayout site(QString::fromStdString(server.baseUrl()));
        QStringList rows;
        int responsive = 0;
        // The test sets no pageFailed handler, so the cases with a broken page also cover a
        // refresh whose caller does not ask for failures.
        RefreshSink sink;
        sink.addRow = [&](const QString& entry) { rows << entry; };
        sink.keepResponsive = [&] { ++responsive; };
        // Redirects and retries are left at their defaults. The 404 page is still expected just
        // once in the targets, so the default retries must not repeat it.
        const bool allPages = refreshCatalogue(client, site, jobs, sink);

        EXPECT_EQ(allPages, c.allPages);
        EXPECT_EQ(rows, c.rows + SiteLayout::fixedEntries());
        EXPECT_GE(responsive, 4) << "after every page at least";
        // The client is still alive here, so the connection has to be closed by the refresh itself
        // and not by the client's destructor.
        EXPECT_FALSE(client.hasOpenConnection());
        std::vector<std::string> targets;
        for (const auto& r : server.requests()) {
            EXPECT_EQ(r.method, "GET");
            targets.push_back(r.target);
        }
        std::vector<std::string> want = {"/Tarvo/prelna/prelnaIndex.htm", "/Tarvo/vexori/vexoriIndex.htm",
                                         "/Tarvo/trundal/trundalIndex.htm", "/Tarvo/olvaro/olvaroIndex.htm"};
        // The sample pages are known only from the misc index page, so they go unrequested when
        // that page fails. Any other broken page, Gamma.htm included, still leaves all six
        // requests.
        if (!c.brokenPage || std::string(c.brokenPage) != "/Tarvo/olvaro/olvaroIndex.htm") {
            want.push_back("/Tarvo/olvaro/Alpha.htm");
            want.push_back("/Tarvo/olvaro/Gamma.htm");
        }
        EXPECT_EQ(targets, want);
        routePages(); // the site as it was, for the next case
    }
}

} // namespace
} // namespace sorvane
