/*
 * Checks how a page's text is turned into elements and links, and how it is split into lines and
 * joined again. Most tests feed a literal page through walk(), which gathers what walkPageElements
 * reports, and then reduce the result with tagNames() or anchorHrefs() to a list that is compared
 * in document order. Pages nested thousands deep come from deepPage(), and bestSeconds() times the
 * walk over them. The tests share no state, so they can run in any order.
 */
#include "catalogue/LinkExtractor.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane {
namespace {

// Collects copies of the elements, so the result can be examined after the walk has ended.
std::vector<PageElement> walk(const QString& page)
{
    std::vector<PageElement> elements;
    walkPageElements(page, [&](const PageElement& e) { elements.push_back(e); });
    return elements;
}

QStringList tagNames(const std::vector<PageElement>& elements)
{
    QStringList names;
    for (const PageElement& e : elements)
        names << e.tagName;
    return names;
}

// The href of every anchor that has one, in document order.
QStringList anchorHrefs(const std::vector<PageElement>& elements)
{
    QStringList hrefs;
    for (const PageElement& e : elements) {
        // The name is compared in upper case because that is how the walk reports it, whatever the
        // page wrote. The second test is for presence, not content: an anchor with href="" stays
        // in the list as an empty string.
        if (e.tagName == QLatin1String("A") && e.href)
            hrefs << *e.href;
    }
    return hrefs;
}

TEST(LinkExtractor, ElementsInDocumentOrderAcrossNesting)
{
    const QString page = QStringLiteral(
        "<html><head><title>t</title></head><body>"
        "<div><p><a href=\"a1.htm\">x</a><span><a href=\"a2.htm\">y</a></span></p>"
        "<a href=\"a3.htm\">z</a></div>"
        "<ul><li><a href=\"a4.htm\">w</a></li><li>text</li></ul>"
        "</body></html>");
    const auto elements = walk(page);
    // An element is listed where it opens, a parent before its children, and closing tags add
    // nothing. So the SPAN comes between the first two anchors, and the anchor after the paragraph
    // comes third.
    EXPECT_EQ(tagNames(elements),
              QStringList({ "HTML", "HEAD", "TITLE", "BODY", "DIV", "P", "A", "SPAN", "A", "A", "UL", "LI", "A", "LI" }));
    EXPECT_EQ(anchorHrefs(elements), QStringList({ "a1.htm", "a2.htm", "a3.htm", "a4.htm" }));
    for (const PageElement& e : elements) {
        if (e.tagName != QLatin1String("A")) {
            EXPECT_FALSE(e.href.has_value()) << e.tagName.toStdString();
        }
    }
}

TEST(LinkExtractor, HrefAsWrittenWithEntitiesDecoded)
{
    const QString page = QStringLiteral(
        "<body>"
        "<a href=\"x.htm?a=1&amp;b=2\">1</a>"
        "<a href=\"&#x41;&#66;.htm\">2</a>"
        "<a href=\"say&quot;hi&quot;&lt;&gt;.htm\">3</a>"
        "<a href=\"../zip/Tool.zip\">4</a>"
        "<a href=\"/abs/path.htm\">5</a>"
        "<a href=\"http://example.com/Tarvo/zip/T.zip\">6</a>"
        "<a href=\"about:blank\">7</a>"
        "<a href='single.htm'>8</a>"
        "<a href=unquoted.htm>9</a>"
        "<a href=\"caf&eacute;.htm\">10</a>"
        "<a href=\"  spaced name.htm \">11</a>"
        "</body>");
    // Only the entities change: &#x41;&#66; becomes AB and &amp; becomes a plain ampersand.
    // Relative paths are not resolved, and the spaces around a value stay, so a caller that wants
    // either has to do it itself.
    EXPECT_EQ(anchorHrefs(walk(page)),
              QStringList({ "x.htm?a=1&b=2", "AB.htm", "say\"hi\"<>.htm", "../zip/Tool.zip", "/abs/path.htm",
                            "http://example.com/Tarvo/zip/T.zip", "about:blank", "single.htm", "unquoted.htm",
                            QString::fromUtf8("caf\xc3\xa9.htm"), "  spaced name.htm " }));
}

TEST(LinkExtractor, UpperAndMixedCaseTagsAndAttributes)
{
    const QString page = QStringLiteral(
        "<HTML><BODY><Div><SPAN><A HREF=\"one.htm\">1</A></SPAN>"
        "<a HrEf=\"two.htm\">2</a><aBbR>x</aBbR></Div></BODY></HTML>");
    // Tag names come back in upper case, aBbR as ABBR, and the attribute is found as HREF and as
    // HrEf, while the value keeps its own case.
    const auto elements = walk(page);
    // The tree builder implies the head, as a browser's does.
    EXPECT_EQ(tagNames(elements), QStringList({ "HTML", "HEAD", "BODY", "DIV", "SPAN", "A", "A", "ABBR" }));
    EXPECT_EQ(anchorHrefs(elements), QStringList({ "one.htm", "two.htm" }));
}

TEST(LinkExtractor, AnchorsWithoutHrefAndOtherElementsWithHref)
{
    // The four anchors cover a missing href, an empty one, one without a value and an ordinary
    // one. The link, base and area elements do have the attribute in the markup, yet the walk must
    // report no href for them.
    const QString page = QStringLiteral(
        "<head><link rel=\"stylesheet\" href=\"s.css\"><base href=\"http://x/\"></head>"
        "<body><a name=\"top\">top</a><a href=\"\">empty</a><a href>bare</a>"
        "<map><area href=\"area.htm\"></map><a href=\"real.htm\">r</a></body>");
    const auto elements = walk(page);
    // Keeps the optionals, since the helper of the same name, hidden here, drops anchors without
    // an href and so could not show the first case.
    std::vector<std::optional<QString>> anchorHrefs;
    for (const PageElement& e : elements) {
        if (e.tagName == QLatin1String("A")) {
            anchorHrefs.push_back(e.href);
        } else {
            EXPECT_FALSE(e.href.has_value()) << e.tagName.toStdString();
        }
    }
    ASSERT_EQ(anchorHrefs.size(), 4u);
    EXPECT_FALSE(anchorHrefs[0].has_value());
    // QString() compares equal to any empty string, so this asks for an href that is present and
    // empty, as opposed to the missing one above.
    EXPECT_EQ(anchorHrefs[1], QString());
    EXPECT_EQ(anchorHrefs[2], QString());
    EXPECT_EQ(anchorHrefs[3], QStringLiteral("real.htm"));
    EXPECT_TRUE(tagNames(elements).contains(QStringLiteral("AREA")));
    EXPECT_TRUE(tagNames(elements).contains(QStringLiteral("LINK")));
}

TEST(LinkExtractor, MalformedMarkupKeepsEveryAnchorInOrder)
{
    // Anchors inside anchors, stray and crossed closing tags, open table cells and text after the
    // closing html tag. The links within the comment and the script are text, not elements, so
    // comment.htm and script.htm must not turn up, whereas 7.htm must.
    const QString page = QStringLiteral(
        "<html><body><div><a href=\"1.htm\">one<div><a href=\"2.htm\">two</div></a></a>"
        "</span></a><p>para<a href=\"3.htm\">three<p><b><i>x</b></i>"
        "<table><tr><td><a href=\"4.htm\">4</td><td><a href=\"5.htm\">5</table>"
        "<!-- <a href=\"comment.htm\"> --><script>var s = '<a href=\"script.htm\">';</script>"
        "<a href=\"6.htm\">six</body></html><a href=\"7.htm\">after end");
    // The capture encloses just the walk, so whatever lands in errors was written to stderr while
    // parsing.
    testing::internal::CaptureStderr();
    const auto elements = walk(page);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(anchorHrefs(elements), QStringList({ "1.htm", "2.htm", "3.htm", "4.htm", "5.htm", "6.htm", "7.htm" }));
    EXPECT_EQ(errors, "") << "parser diagnostics must stay quiet";
}

TEST(LinkExtractor, NulCharacterDoesNotEndThePage)
{
    // One NUL stands between two anchors and one inside an href. Finding the second link shows
    // that the text is not cut at the first NUL, and the one in the value comes back as U+FFFD.
    const QString page = QStringLiteral("<body><a href=\"a.htm\">x</a>") + QChar(0)
        + QStringLiteral("<a href=\"b") + QChar(0) + QStringLiteral(".htm\">y</a></body>");
    EXPECT_EQ(anchorHrefs(walk(page)), QStringList({ "a.htm", QStringLiteral("b\uFFFD.htm") }));
}

TEST(LinkExtractor, EmptyAndAnchorlessPagesGiveNoLinks)
{
    // Besides the null string there are the two smallest joins: no lines gives an empty text, and
    // one empty line gives a lone CR LF.
    const QString pages[] = {
        QString(),
        joinPageLines({}),
        joinPageLines({ QString() }),
        QStringLiteral("   \r\n\t"),
        QStringLiteral("just text, no markup"),
        QStringLiteral("<html><body><p>nothing to see</p></body></html>"),
    };
    for (const QString& page : pages) {
        SCOPED_TRACE(page.toStdString());
        EXPECT_TRUE(anchorHrefs(walk(page)).isEmpty());
    }
    // An empty page reports no elements at all, not even the HEAD that is implied for other pages.
    EXPECT_TRUE(walk(QString()).empty());
}

// The text arrives decoded; a meta charset must not make the parser decode it again.
TEST(LinkExtractor, MetaCharsetDoesNotReDecodeTheText)
{
    const QString heads[] = {
        QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"),
        QStringLiteral("<meta charset=\"Shift_JIS\">"),
        QStringLiteral("<meta charset=\"EUC-JP\">"),
    };
    const QString japaneseHref = QString::fromUtf8("\xe3\x82\xb5\xe3\x83\xb3\xe3\x83\x97\xe3\x83\xab/"
                                                   "\xe9\x83\xa8\xe5\x93\x81.htm"); // サンプル/部品.htm
    const QString secondHref = QString::fromUtf8("012_\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.htm"); // 012_テスト.htm
    for (const QString& head : heads) {
        SCOPED_TRACE(head.toStdString());
        // Only the head differs between the cases. The links hold characters outside ASCII, so a
        // parser that believed the declared charset would garble them. The META tag itself is
        // still expected among the elements.
        const QString page = QStringLiteral("<html><head>") + head
            + QString::fromUtf8("<title>\xe3\x82\xb5\xe3\x83\xb3\xe3\x83\x97\xe3\x83\xab\xe4\xb8\x80\xe8\xa6\xa7</title>"
                                "</head><body><p>\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad"
                                "\xe3\x82\xb9\xe3\x83\x88</p>")
            + QStringLiteral("<a href=\"") + japaneseHref + QStringLiteral("\">x</a>")
            + QStringLiteral("<a href=\"") + secondHref + QStringLiteral("\">y</a></body></html>");
        const auto elements = walk(page);
        EXPECT_EQ(anchorHrefs(elements), QStringList({ japaneseHref, secondHref }));
        EXPECT_EQ(tagNames(elements), QStringList({ "HTML", "HEAD", "META", "TITLE", "BODY", "P", "A", "A" }));
    }
}

// Builds a page whose divs are never closed, so the three anchors sit below all of them. The
// reserve counts five characters for each div and 200 for the rest, which is 500200 at a depth of
// 100000.
QString deepPage(int depth)
{
    QString page = QStringLiteral("<html><body>");
    page.reserve(depth * 5 + 200);
    for (int i = 0; i < depth; ++i)
        page += QLatin1String("<div>");
    page += QLatin1String("<a href=\"deep1.htm\">1</a><span><a href=\"../zip/deep2.zip\">2</a></span>"
                          "<a href=\"deep3.htm\">3</a>");
    return page;
}

// A recursive walk or release would overflow the stack at this depth, and
// scope checks over the whole stack of open elements would take minutes.
TEST(LinkExtractor, HundredThousandNestedElementsKeepTheAnchorsAtTheBottom)
{
    const int depth = 100000;
    const auto elements = walk(deepPage(depth));
    // HTML, the implied HEAD, BODY, the divs, then A, SPAN, A, A.
    ASSERT_EQ(elements.size(), static_cast<std::size_t>(3 + depth + 4));
    EXPECT_EQ(elements[0].tagName, QStringLiteral("HTML"));
    EXPECT_EQ(elements[1].tagName, QStringLiteral("HEAD"));
    EXPECT_EQ(elements[2].tagName, QStringLiteral("BODY"));
    // The divs start at index 3, so the last of 100000 is at 100002 and the first anchor at
    // 100003.
    EXPECT_EQ(elements[3 + depth - 1].tagName, QStringLiteral("DIV"));
    EXPECT_EQ(elements[3 + depth].tagName, QStringLiteral("A"));
    EXPECT_EQ(anchorHrefs(elements), QStringList({ "deep1.htm", "../zip/deep2.zip", "deep3.htm" }));
}

// Returns the fastest of several runs, because other work on the machine can only add time. The
// visitor merely counts, which keeps the cost of storing elements out of the measurement.
double bestSeconds(const QString& page, int runs)
{
    // Larger than any real run, so the first one replaces it. With runs at zero it would be
    // returned as it is.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        std::size_t count = 0;
        const auto start = std::chrono::steady_clock::now();
        walkPageElements(page, [&](const PageElement&) { ++count; });
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_GT(count, 0u);
        best = std::min(best, took.count());
    }
    return best;
}

TEST(LinkExtractor, DeepNestingTakesLinearTime)
{
    const QString quarter = deepPage(25000);
    const QString full = deepPage(100000);
    const double quarterSeconds = bestSeconds(quarter, 3);
    // The floor of 0.001 s in the check below keeps the bound at 8 ms or more, for a machine where
    // the shorter page is too quick to give a steady figure.
    const double fullSeconds = bestSeconds(full, 3);
    // Four times the depth should cost about four times the time; quadratic
    // would be sixteen. The bound sits midway, so that a loaded machine (two
    // cores under ThreadSanitizer measured twice the linear ratio) is not taken
    // for a quadratic walk.
    EXPECT_LT(fullSeconds, 8.0 * std::max(quarterSeconds, 0.001))
        << "25000: " << quarterSeconds << " s, 100000: " << fullSeconds << " s";
    // The ratio alone would accept a walk that is linear but slow, so the time itself has a limit
    // as well.
    EXPECT_LT(fullSeconds, 5.0);
}

// Nothing is caught inside: an exception from the visitor ends the walk and
// reaches the caller, and the document is released on the way out.
TEST(LinkExtractor, VisitorExceptionPropagatesAndStopsTheWalk)
{
    // The page holds 1007 elements, so a throw at the tenth leaves nearly all of them unvisited.
    // The count of exactly 10 then shows that the visitor was not called again after the throw.
    const QString page = deepPage(1000);
    int visited = 0;
    EXPECT_THROW(walkPageElements(page,
                                  [&](const PageElement&) {
                                      if (++visited == 10)
                                          throw std::runtime_error("stop");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(visited, 10);
    // The library stays usable afterwards.
    EXPECT_EQ(anchorHrefs(walk(page)).size(), 3);
}

// CR LF, LF and a lone CR each end one line. CR LF is taken as a pair but LF CR is not, so
// "a\n\rb" has an empty line in the middle. A break at the end opens no further line: "a\r\n" is
// one line, and "a\n\n" is "a" and an empty one. Spaces and tabs are kept.
TEST(LinkExtractor, SplitPageLinesTable)
{
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        { QString(), {} },
        { QStringLiteral("a"), { "a" } },
        { QStringLiteral("a\r\n"), { "a" } },
        { QStringLiteral("a\r\nb"), { "a", "b" } },
        { QStringLiteral("a\nb\rc\r\nd\n"), { "a", "b", "c", "d" } },
        { QStringLiteral("a\n\rb"), { "a", "", "b" } },
        { QStringLiteral("a\r\r\n"), { "a", "" } },
        { QStringLiteral("a\n\n"), { "a", "" } },
        { QStringLiteral("\r\n"), { "" } },
        { QStringLiteral("\r\n\r\n"), { "", "" } },
        { QStringLiteral("\n"), { "" } },
        { QStringLiteral("x\ty \r\n z"), { "x\ty ", " z" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(splitPageLines(c.text), c.lines);
    }
}

TEST(LinkExtractor, JoinPageLinesEndsEveryLineWithCrLf)
{
    // No lines and one empty line must give different texts, otherwise splitting could not bring
    // back the list that was joined.
    EXPECT_EQ(joinPageLines({}), QString());
    EXPECT_EQ(joinPageLines({ "" }), QStringLiteral("\r\n"));
    EXPECT_EQ(joinPageLines({ "a", "b" }), QStringLiteral("a\r\nb\r\n"));
    EXPECT_EQ(joinPageLines({ "a", "", "c" }), QStringLiteral("a\r\n\r\nc\r\n"));
    const QStringList lines { "<html>", "", "<a href=\"x.htm\">", "</html>" };
    // The round trip restores a list whose lines contain no breaks themselves. Starting from text
    // it need not, since every kind of break comes back as CR LF.
    EXPECT_EQ(splitPageLines(joinPageLines(lines)), lines);
    // The break between the tag name and href is mere white space to the parser, so the anchor
    // survives when the LF there is rewritten as CR LF.
    EXPECT_EQ(anchorHrefs(walk(joinPageLines(splitPageLines(QStringLiteral("<body>\n<a\nhref=\"x.htm\">x</a>\r</body>"))))),
              QStringList({ "x.htm" }));
}

} // namespace
} // namespace sorvane
