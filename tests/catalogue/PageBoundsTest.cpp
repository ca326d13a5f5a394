// The parser's bounds on hostile pages, measured by what a page costs (the
// parser's memory, the open elements a scope check crosses), never by time:
// the depth guard whatever stands before or after the nest, the memory of a
// formatting-element bomb and of big pages, and List reading such pages over
// loopback.
#include "catalogue/CatalogueRefresh.h"
#include "catalogue/LinkExtractor.h"
#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "net/HttpClient.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace sorvane {
namespace {

QString Repeat(const QString& piece, int times)
{
    QString text;
    text.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct Walked {
    PageCost cost;
    QStringList hrefs;
};

Walked WalkPage(const QString& page)
{
    Walked walked;
    walked.cost = walkPageElements(page, [&](const PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href)
            walked.hrefs << *element.href;
    });
    return walked;
}

// The bound the parser keeps to: 32 bytes a page byte, 320 a tag, 1 MiB.
std::size_t ParserBound(const QString& page)
{
    const QByteArray utf8 = page.toUtf8();
    return 32 * static_cast<std::size_t>(utf8.size()) + 320 * static_cast<std::size_t>(utf8.count('<')) + (1u << 20);
}

QString Bomb(int blocks)
{
    QString page = QStringLiteral("<div>");
    for (int i = 0; i < 1000; ++i)
        page += QStringLiteral("<b id=%1>").arg(i);
    page += QLatin1String("</div>");
    page += Repeat(QStringLiteral("<div>x</div>"), blocks);
    return page;
}

const QString kBottom = QStringLiteral("<a href=\"../zip/Bottom.zip\">x</a>");

struct NestCase {
    const char* name;
    QString before;
    QString after;
};

std::vector<NestCase> NestCases()
{
    return {
        { "plain", "", "" },
        { "svg before", "<svg></svg>", "" },
        { "math before", "<math><mi>x</mi></math>", "" },
        { "svg left by a div", "<svg><circle/><div>", "" },
        { "self-closed svg", "<svg/>", "" },
        { "unclosed textarea after", "", "<textarea>" },
        { "unclosed script after", "", "<script>" },
        { "unclosed quote after", "", "<a title=\"x>" },
        { "unclosed comment after", "", "<!-- x" },
        { "unclosed tag after", "", "<div" },
        { "svg before, textarea after", "<svg></svg>", "<textarea><a href=\"../zip/No.zip\">" },
    };
}

// However the nest is framed, the scope checks cross a bounded number of open
// elements: the same at 20,000 levels as at 80,000.
TEST(PageBounds, DepthGuardHoldsWhateverFramesTheNest)
{
    for (const NestCase& c : NestCases()) {
        SCOPED_TRACE(c.name);
        for (const int depth : { 20000, 80000 }) {
            SCOPED_TRACE(depth);
            const QString page = c.before + Repeat(QStringLiteral("<div>"), depth) + kBottom + c.after;
            const Walked walked = WalkPage(page);
            EXPECT_TRUE(walked.cost.guarded);
            EXPECT_LE(walked.cost.longestScopeWalk, 2048u);
            EXPECT_GE(walked.cost.elements, static_cast<std::size_t>(depth));
            EXPECT_EQ(walked.hrefs, QStringList({ "../zip/Bottom.zip" }));
        }
    }
}

// gumbo looks for the last open formatting element from the bottom of the
// stack before every token: one opened deep down makes every later token cost
// the depth. Such a page fails with its reason before it is parsed; formatting
// elements in ordinary places, and anchors (a second closes the first), do not.
TEST(PageBounds, FormattingElementOpenedDeepFailsTheScan)
{
    struct Case {
        const char* name;
        QString page;
        bool fails;
    };
    const Case cases[] = {
        { "nested i", Repeat("<i>", 20000) + kBottom, true },
        { "nested b after divs", Repeat("<div>", 5000) + Repeat("<b>", 10) + Repeat("x", 10000), true },
        { "one font at the bottom of a nest", Repeat("<span>", 50000) + "<font>" + kBottom, true },
        { "i at the top of a nest", "<i>" + Repeat("<div>", 50000) + kBottom, false },
        { "nested i, 4000 deep", Repeat("<i>", 4000) + kBottom, false },
        { "unclosed anchors", Repeat("<a href=\"x.htm\">x", 20000) + kBottom, false },
        { "unclosed nobr", Repeat("<nobr>x", 20000) + kBottom, false },
        { "closed formatting", Repeat("<b><i>x</i></b>", 20000) + kBottom, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const Walked walked = WalkPage(c.page);
            EXPECT_FALSE(c.fails) << "read";
            EXPECT_EQ(walked.hrefs.last(), "../zip/Bottom.zip");
        } catch (const PageUnreadable& e) {
            EXPECT_TRUE(c.fails) << e.what();
            EXPECT_NE(std::string(e.what()).find("formatting element"), std::string::npos) << e.what();
            EXPECT_EQ(e.cost().peakBytes, 0u); // given up before the parse
        }
    }
}

// The tree the guard reshapes still gives the anchors of the unguarded page.
TEST(PageBounds, GuardedNestGivesTheAnchorsOfAShallowOne)
{
    for (const NestCase& c : NestCases()) {
        SCOPED_TRACE(c.name);
        const QString body = kBottom + c.after;
        const QStringList shallow = WalkPage(c.before + QStringLiteral("<div>") + body).hrefs;
        EXPECT_EQ(WalkPage(c.before + Repeat(QStringLiteral("<div>"), 5000) + body).hrefs, shallow);
    }
}

// 1,000 open formatting elements are copied again into every later block: the
// page fails with its reason, having taken no more than its bound.
TEST(PageBounds, FormattingElementBombFailsWithinItsBound)
{
    for (const int blocks : { 1000, 8000 }) {
        SCOPED_TRACE(blocks);
        const QString page = Bomb(blocks);
        try {
            WalkPage(page);
            ADD_FAILURE() << "the bomb was read";
        } catch (const PageUnreadable& e) {
            EXPECT_NE(std::string(e.what()).find("needs more than"), std::string::npos) << e.what();
            EXPECT_EQ(e.cost().pageBytes, static_cast<std::size_t>(page.toUtf8().size()));
            EXPECT_GT(e.cost().peakBytes, 0u);
            EXPECT_LE(e.cost().peakBytes, ParserBound(page));
        }
    }
    // The same markup with one block is an ordinary page: html, head, body,
    // the div, the b elements and the block (the copies are not listed).
    EXPECT_EQ(WalkPage(Bomb(1)).cost.elements, 3u + 1 + 1000 + 1);
}

// The parser's memory grows with the page and no faster, and stays within the
// bound for every shape of page: four times the page, at most about four times
// the memory.
TEST(PageBounds, ParserMemoryGrowsWithThePageAlone)
{
    struct Case {
        const char* name;
        QString head;
        QString piece;
        int pieces;
    };
    const Case cases[] = {
        { "links", "<html><body>", "<a href=\"../zip/S0001.zip\">S0001</a><br>\r\n", 5000 },
        { "short tags", "", "x<br>", 20000 },
        { "nested divs", "", "<div>", 20000 },
        { "nested divs after svg", "<svg></svg>", "<div>", 20000 },
        { "formatting", "", "<b><i>x</i></b> ", 5000 },
        { "unclosed anchors", "", "<a href=\"x.htm\">x", 20000 },
        { "text", "", "plain text and nothing else ", 5000 },
        { "table rows", "<table>", "<tr><td><a href=\"x.htm\">x</a></td></tr>", 5000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString small = c.head + Repeat(c.piece, c.pieces);
        const QString large = c.head + Repeat(c.piece, 4 * c.pieces);
        const PageCost smallCost = WalkPage(small).cost;
        const PageCost largeCost = WalkPage(large).cost;
        EXPECT_LE(smallCost.peakBytes, ParserBound(small));
        EXPECT_LE(largeCost.peakBytes, ParserBound(large));
        EXPECT_LE(largeCost.peakBytes, 4.5 * static_cast<double>(smallCost.peakBytes))
            << smallCost.peakBytes << " then " << largeCost.peakBytes;
        RecordProperty(std::string(c.name) + " bytes per page byte",
                       std::to_string(static_cast<double>(largeCost.peakBytes) / static_cast<double>(largeCost.pageBytes)));
    }
}

// The page as List hands it to the parser is the joined lines of the page.
TEST(PageBounds, PageUtf8IsTheJoinedLines)
{
    const QString texts[] = {
        "", "a", "a\r\n", "a\nb", "a\rb\r", "\r\n\r\n", "\n", "x\r\ny\nz\r", "日本\r語", QString(QChar(0)) + "\n",
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(pageUtf8(text), joinPageLines(splitPageLines(text)).toUtf8());
    }
}

// List over loopback: a hostile page fails with its reason and the other pages
// give their rows in their order.
TEST(PageBounds, ListFailsAHostilePageAndReadsTheRest)
{
    struct Case {
        const char* name;
        QString page;
        bool fails;
        QStringList rows; // of the first index page
    };
    const QString link = QStringLiteral("<a href=\"001_First.htm\">1</a>");
    const Case cases[] = {
        { "bomb", Bomb(2000) + link, true, {} },
        { "svg then nest", "<svg></svg>" + Repeat("<div>", 60000) + link, false, { "Tarvo\\zip\\001_First.zip" } },
        { "nest then textarea", Repeat("<div>", 60000) + link + "<textarea>", false, { "Tarvo\\zip\\001_First.zip" } },
        { "ordinary", link, false, { "Tarvo\\zip\\001_First.zip" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedServer server;
        const SiteLayout site(QString::fromStdString(server.baseUrl()));
        const auto& pages = SiteLayout::indexPages();
        const std::string bodies[] = { c.page.toStdString(), "<a href=\"002_Second.htm\">2</a>",
                                       "<a href=\"003_Third.htm\">3</a>", "<html></html>" };
        for (std::size_t i = 0; i < pages.size(); ++i)
            server.route("GET", (u'/' + pages[i].path).toStdString(), test::ScriptedServer::ok(bodies[i], "text/html"));

        HttpClient client;
        InlineJobRunner jobs;
        QStringList rows;
        QStringList failed;
        RefreshSink sink;
        sink.addRow = [&](const QString& entry) { rows << entry; };
        sink.keepResponsive = [] {};
        sink.pageFailed = [&](const QString& url, const QString& reason) { failed << url + " " + reason; };
        const bool all = refreshCatalogue(client, site, jobs, sink, HttpRequest::Redirects::Refuse,
                                          RetryPolicy::withTries(1));
        EXPECT_EQ(all, !c.fails);
        if (c.fails) {
            ASSERT_EQ(failed.size(), 1);
            EXPECT_TRUE(failed[0].startsWith(site.indexPageUrl(pages[0]) + " the page of ")) << failed[0].toStdString();
        } else {
            EXPECT_TRUE(failed.isEmpty());
        }
        // A failed page gives no rows, not even its lead entry.
        QStringList expected;
        if (!c.fails)
            expected << pages[0].leadEntry << c.rows;
        expected << pages[1].leadEntry << "Tarvo\\zip\\002_Second.zip"
                 << pages[2].leadEntry << "Tarvo\\zip\\003_Third.zip" << SiteLayout::fixedEntries();
        EXPECT_EQ(rows, expected);
        // The pages were asked for once each, in their order.
        std::vector<std::string> targets;
        for (const auto& request : server.requests())
            targets.push_back(request.target);
        ASSERT_EQ(targets.size(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(targets[i], (u'/' + pages[i].path).toStdString());
    }
}

} // namespace
} // namespace sorvane
