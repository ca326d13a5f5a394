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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {
namespace {

QString repeat(const QString& piece, int times)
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

Walked walkPage(const QString& page)
{
    Walked walked;
    walked.cost = walkPageElements(page, [&](const PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href)
            walked.hrefs << *element.href;
    });
    return walked;
}

// The bound the parser keeps to: 32 bytes a page byte, 320 a tag, 1 MiB.
std::size_t parserBound(const QString& page)
{
    const QByteArray utf8 = page.toUtf8();
    return 32 * static_cast<std::size_t>(utf8.size()) + 320 * static_cast<std::size_t>(utf8.count('<')) + (1u << 20);
}

QString bomb(int blocks)
{
    QString page = QStringLiteral("<div>");
    for (int i = 0; i < 1000; ++i)
        page += QStringLiteral("<b id=%1>").arg(i);
    page += QLatin1String("</div>");
    page += repeat(QStringLiteral("<div>x</div>"), blocks);
    return page;
}

const QString BottomLink = QStringLiteral("<a href=\"../zip/Bottom.zip\">x</a>");

struct NestCase {
    const char* name;
    QString before;
    QString after;
};

std::vector<NestCase> nestCases()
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
    for (const NestCase& c : nestCases()) {
        SCOPED_TRACE(c.name);
        for (const int depth : { 20000, 80000 }) {
            SCOPED_TRACE(depth);
            const QString page = c.before + repeat(QStringLiteral("<div>"), depth) + BottomLink + c.after;
            const Walked walked = walkPage(page);
            EXPECT_TRUE(walked.cost.guarded);
            EXPECT_LE(walked.cost.longestScopeWalk, 2048u);
            EXPECT_GE(walked.cost.elements, static_cast<std::size_t>(depth));
            EXPECT_EQ(walked.hrefs, QStringList({ "../zip/Bottom.zip" }));
        }
    }
}

const QString TopLink = QStringLiteral("<a href=\"../zip/Top.zip\">t</a>");

struct ShapeCase {
    const char* name;
    QString before;
    QString piece; // repeated: one level each
    QString after;
    bool cut; // the nesting grows where no boundary can go
};

// Shapes of a nest that the tree builder nests as deep as a plain one, each
// a way a scan guessing at the nesting was got round: end tags of nothing
// open, ruby elements with no ruby open, HTML inside integration points, a
// comment closed by "--!>" and an unquoted value holding "=" (both make the
// nest look like comment or attribute text); then nests that no boundary
// can break, tables, templates and foreign content, which are cut.
std::vector<ShapeCase> shapeCases()
{
    return {
        { "end tags between", "", "<div></x>", "", false },
        { "nested rb", "", "<rb>", "", false },
        { "nested rt", "", "<rt>", "", false },
        { "ruby and rb", "", "<ruby><rb>", "", false },
        { "sections in svg foreignObject", "<svg><foreignObject>", "<section>", "", false },
        { "sections in math mi", "<math><mi>", "<section>", "", false },
        { "sections in svg desc", "<svg><desc>", "<section>", "", false },
        { "sections in math mtext", "<math><mtext>", "<section>", "", false },
        { "sections in annotation-xml of HTML", "<math><annotation-xml encoding=\"text/html\">", "<section>", "",
          false },
        { "comment closed by --!>", "<!-- x --!>", "<div>", "-->", false },
        { "unquoted value holding =", "<span a=b=\"c>", "<div>", "", false },
        { "nested tables", "", "<table><tr><td>", "", true },
        { "nested templates", "", "<template>", "", true },
        { "nested svg groups", "<svg>", "<g>", "", true },
        { "sections in annotation-xml of MathML", "<math><annotation-xml>", "<section>", "", true },
    };
}

// Whatever the shape, the scope checks cross a bounded number of open
// elements; a nest that no boundary can break is read up to where it grows
// too deep, the anchors before that kept and the page said to be cut.
TEST(PageBounds, DepthGuardFollowsTheTreeBuildersNesting)
{
    for (const ShapeCase& c : shapeCases()) {
        SCOPED_TRACE(c.name);
        for (const int levels : { 20000, 80000 }) {
            SCOPED_TRACE(levels);
            const QString page = TopLink + c.before + repeat(c.piece, levels) + BottomLink + c.after;
            const Walked walked = walkPage(page);
            EXPECT_EQ(walked.cost.cut, c.cut);
            EXPECT_LE(walked.cost.longestScopeWalk, 2048u);
            if (c.cut) {
                EXPECT_EQ(walked.hrefs, QStringList({ "../zip/Top.zip" }));
                EXPECT_LT(walked.cost.readBytes, walked.cost.pageBytes);
                EXPECT_LT(walked.cost.readBytes, walked.cost.pageBytes / 2);
            } else {
                EXPECT_TRUE(walked.cost.guarded);
                EXPECT_EQ(walked.hrefs, QStringList({ "../zip/Top.zip", "../zip/Bottom.zip" }));
                EXPECT_EQ(walked.cost.readBytes, walked.cost.pageBytes);
                EXPECT_GE(walked.cost.elements, static_cast<std::size_t>(levels));
            }
        }
    }
}

double bestSeconds(const QString& page)
{
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto started = std::chrono::steady_clock::now();
        walkPage(page);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return best;
}

// The algorithmic bound itself: no shape of 40,000 levels costs much more
// than the plain nest of <div>s of the same size (a quadratic parse costs
// some fifty times as much there, and four times more for every doubling).
TEST(PageBounds, NoShapeOfNestCostsMuchMoreThanThePlainNest)
{
    constexpr int Levels = 40000;
    constexpr double MostRatio = 6.0;
    for (const ShapeCase& c : shapeCases()) {
        SCOPED_TRACE(c.name);
        const QString page = TopLink + c.before + repeat(c.piece, Levels) + BottomLink + c.after;
        const QString plain = repeat(QStringLiteral("<div>"), static_cast<int>(page.size() / 5)) + BottomLink;
        const double plainSeconds = bestSeconds(plain);
        const double seconds = bestSeconds(page);
        EXPECT_LE(seconds, MostRatio * plainSeconds) << seconds << " s against " << plainSeconds << " s";
        RecordProperty(std::string(c.name) + " ratio to the plain nest", std::to_string(seconds / plainSeconds));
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
        { "nested i", repeat("<i>", 20000) + BottomLink, true },
        { "nested b after divs", repeat("<div>", 5000) + repeat("<b>", 10) + repeat("x", 10000), true },
        { "one font at the bottom of a nest", repeat("<span>", 50000) + "<font>" + BottomLink, true },
        { "i at the top of a nest", "<i>" + repeat("<div>", 50000) + BottomLink, false },
        { "nested i, 4000 deep", repeat("<i>", 4000) + BottomLink, false },
        { "unclosed anchors", repeat("<a href=\"x.htm\">x", 20000) + BottomLink, false },
        { "unclosed nobr", repeat("<nobr>x", 20000) + BottomLink, false },
        { "closed formatting", repeat("<b><i>x</i></b>", 20000) + BottomLink, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const Walked walked = walkPage(c.page);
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
    for (const NestCase& c : nestCases()) {
        SCOPED_TRACE(c.name);
        const QString body = BottomLink + c.after;
        const QStringList shallow = walkPage(c.before + QStringLiteral("<div>") + body).hrefs;
        EXPECT_EQ(walkPage(c.before + repeat(QStringLiteral("<div>"), 5000) + body).hrefs, shallow);
    }
}

// 1,000 open formatting elements are copied again into every later block: the
// page fails with its reason, having taken no more than its bound.
TEST(PageBounds, FormattingElementBombFailsWithinItsBound)
{
    for (const int blocks : { 1000, 8000 }) {
        SCOPED_TRACE(blocks);
        const QString page = bomb(blocks);
        try {
            walkPage(page);
            ADD_FAILURE() << "the bomb was read";
        } catch (const PageUnreadable& e) {
            EXPECT_NE(std::string(e.what()).find("needs more than"), std::string::npos) << e.what();
            EXPECT_EQ(e.cost().pageBytes, static_cast<std::size_t>(page.toUtf8().size()));
            EXPECT_GT(e.cost().peakBytes, 0u);
            EXPECT_LE(e.cost().peakBytes, parserBound(page));
        }
    }
    // The same markup with one block is an ordinary page: html, head, body,
    // the div, the b elements and the block (the copies are not listed).
    EXPECT_EQ(walkPage(bomb(1)).cost.elements, 3u + 1 + 1000 + 1);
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
        const QString small = c.head + repeat(c.piece, c.pieces);
        const QString large = c.head + repeat(c.piece, 4 * c.pieces);
        const PageCost smallCost = walkPage(small).cost;
        const PageCost largeCost = walkPage(large).cost;
        EXPECT_LE(smallCost.peakBytes, parserBound(small));
        EXPECT_LE(largeCost.peakBytes, parserBound(large));
        EXPECT_LE(largeCost.peakBytes, 4.5 * static_cast<double>(smallCost.peakBytes))
            << smallCost.peakBytes << " then " << largeCost.peakBytes;
        RecordProperty(std::string(c.name) + " bytes per page byte",
                       std::to_string(static_cast<double>(largeCost.peakBytes) / static_cast<double>(largeCost.pageBytes)));
    }
}

QString numbered(const char* pattern, int count)
{
    QString page;
    page.reserve(static_cast<qsizetype>(std::strlen(pattern) + 4) * count);
    for (int i = 0; i < count; ++i)
        page += QString::asprintf(pattern, i);
    return page;
}

// Dense flat pages cost the parser what a piece of them costs, not the page:
// a page four times as long takes about as much at its height, and each
// within a small part of the 16 bytes a page byte that List may spend. The
// rows are those of the whole page, in order.
TEST(PageBounds, DensePagesCostTheirPiecesNotTheirSize)
{
    struct Case {
        const char* name;
        QString (*page)(int scale);
        int links; // at scale 1
    };
    const Case cases[] = {
        { "br", [](int scale) { return repeat(QStringLiteral("<br>"), 250000 * scale); }, 0 },
        { "bare anchors", [](int scale) { return repeat(QStringLiteral("<a>"), 350000 * scale); }, 0 },
        { "links", [](int scale) { return numbered("<a href=\"%07d.htm\">x</a>\n", 40000 * scale); }, 40000 },
        { "list of links",
          [](int scale) {
              return "<!DOCTYPE html><html><head><title>x</title></head><body><h1>x</h1><ul>\n"
                  + numbered("<li><a href=\"%07d.htm\">x</a></li>\n", 30000 * scale) + "</ul></body></html>\n";
          },
          30000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString small = c.page(1);
        const QString large = c.page(4);
        const Walked smallWalk = walkPage(small);
        const Walked largeWalk = walkPage(large);
        const PageCost& cost = largeWalk.cost;
        ASSERT_GT(cost.pageBytes, 2'000'000u);
        EXPECT_FALSE(cost.cut);
        EXPECT_LE(cost.peakBytes, 2 * smallWalk.cost.peakBytes) << smallWalk.cost.peakBytes << " then " << cost.peakBytes;
        EXPECT_LE(cost.peakBytes, 4 * cost.pageBytes);
        ASSERT_EQ(largeWalk.hrefs.size(), 4 * c.links);
        if (c.links > 0) {
            EXPECT_EQ(largeWalk.hrefs.first(), "0000000.htm");
            EXPECT_EQ(largeWalk.hrefs.last(), QString::asprintf("%07d.htm", 4 * c.links - 1));
            bool inOrder = true;
            for (int i = 0; i < largeWalk.hrefs.size() && inOrder; i += 997)
                inOrder = largeWalk.hrefs[i] == QString::asprintf("%07d.htm", i);
            EXPECT_TRUE(inOrder);
        }
        RecordProperty(std::string(c.name) + " parser bytes per page byte",
                       std::to_string(static_cast<double>(cost.peakBytes) / static_cast<double>(cost.pageBytes)));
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
        { "bomb", bomb(2000) + link, true, {} },
        { "svg then nest", "<svg></svg>" + repeat("<div>", 60000) + link, false, { "Tarvo\\zip\\001_First.zip" } },
        { "nest then textarea", repeat("<div>", 60000) + link + "<textarea>", false, { "Tarvo\\zip\\001_First.zip" } },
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

// List over loopback: a page cut where its nesting grows too deep gives the
// rows before the cut and is reported as cut; the other pages are read.
TEST(PageBounds, ListKeepsTheRowsBeforeACut)
{
    const QString first = QStringLiteral("<a href=\"001_First.htm\">1</a>");
    const QString past = QStringLiteral("<a href=\"009_Past.htm\">9</a>");
    test::ScriptedServer server;
    const SiteLayout site(QString::fromStdString(server.baseUrl()));
    const auto& pages = SiteLayout::indexPages();
    const std::string bodies[] = { (first + repeat("<table><tr><td>", 5000) + past).toStdString(),
                                   "<a href=\"002_Second.htm\">2</a>", "<a href=\"003_Third.htm\">3</a>",
                                   "<html></html>" };
    for (std::size_t i = 0; i < pages.size(); ++i)
        server.route("GET", "/" + pages[i].path.toStdString(), test::ScriptedServer::ok(bodies[i], "text/html"));

    HttpClient client;
    InlineJobRunner jobs;
    QStringList rows;
    QStringList failed;
    std::vector<PageFailure> failures;
    RefreshSink sink;
    sink.addRow = [&](const QString& entry) { rows << entry; };
    sink.keepResponsive = [] {};
    sink.pageFailed = [&](const QString& url, const QString& reason) { failed << url + " " + reason; };
    sink.pageFailedWith = [&](const QString&, const PageFailure& failure) { failures.push_back(failure); };
    EXPECT_FALSE(refreshCatalogue(client, site, jobs, sink, HttpRequest::Redirects::Refuse, RetryPolicy::withTries(1)));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].startsWith(site.indexPageUrl(pages[0]) + " the page nests too deep")) << failed[0].toStdString();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].cut);
    EXPECT_TRUE(failures[0].unreadable);
    QStringList expected;
    expected << pages[0].leadEntry << "Tarvo\\zip\\001_First.zip" << pages[1].leadEntry << "Tarvo\\zip\\002_Second.zip"
             << pages[2].leadEntry << "Tarvo\\zip\\003_Third.zip" << SiteLayout::fixedEntries();
    EXPECT_EQ(rows, expected);
}

} // namespace
} // namespace sorvane
