// The rows that each page rule takes from markup that browsers read in their
// own way: text-only elements, character references, comment and tag syntax,
// and anchors that an HTML5 tree builder copies or moves.

#include "catalogue/LinkExtractor.h"
#include "catalogue/LinkRules.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "support/QtPrinters.h"

namespace sorvane {
namespace {

// Chooses which of the three link rules Rows applies. Section and SamplePage turn a link into an
// archive path, while Misc accepts or refuses the link and leaves its text as it is.
enum class PageRule { Section, SamplePage, Misc };

// The walk and the rule as the List command composes them. For the misc index
// page the rows come from the sample pages it fetches, so its column holds the
// links of the pages it would fetch.
QStringList rowsOf(const QString& page, PageRule rule)
{
    QStringList rows;
    walkPageElements(page, [&](const PageElement& element) {
        if (element.tagName != QLatin1String("A") || !element.href)
            return;
        const QString link = cleanLink(*element.href);
        switch (rule) {
        case PageRule::Section:
            if (const auto entry = sectionArchiveEntry(link))
                rows << *entry;
            break;
        case PageRule::SamplePage:
            if (const auto entry = pageArchiveEntry(link))
                rows << *entry;
            break;
        case PageRule::Misc:
            if (isMiscSamplePageLink(link))
                rows << link;
            break;
        }
    });
    return rows;
}

// "{NUL}" in a markup line stands for a NUL character.
QString markup(const char* line)
{
    return QString::fromUtf8(line).replace(QStringLiteral("{NUL}"), QString(QChar(0)));
}

// One page with the rows expected from each rule. A link can count for two rules at once:
// "068_Ok.htm" is a section row as "Tarvo\zip\068_Ok.zip" and a misc page under its own name. A
// "../zip/" link can appear under samplePage alone, since the misc rule refuses "../" and the
// section rule wants a numbered name at the start.
struct BrowserCase {
    const char* name;
    const char* markup;
    QStringList section;    // rows of the section index page rule
    QStringList samplePage; // rows of the sample page rule
    QStringList miscPages;  // sample pages the misc index page rule fetches
};

TEST(BrowserLinks, RowsOfEachPageRuleAsABrowserReadsTheMarkup)
{
    const BrowserCase cases[] = {
        { "anchor in a textarea is text",
          R"(<form><textarea name=t><a href="067_Ta.htm">x</a></textarea></form><a href="068_Ok.htm">y</a>)",
          { "Tarvo\\zip\\068_Ok.zip" }, {}, { "068_Ok.htm" } },
        { "anchor in the title is text",
          R"(<head><title><a href="061_Ti.htm">t</a></title></head><a href="../zip/Ti.zip">z</a>)",
          {}, { "Tarvo\\zip\\Ti.zip" }, {} },
        { "anchor in xmp is text",
          R"(<xmp><a href="062_Xm.htm">x</a></xmp><a href="Grid.htm">g</a>)",
          {}, {}, { "Grid.htm" } },
        { "anchor after plaintext is text",
          R"(<plaintext><a href="063_Pt.htm">x</a></plaintext><a href="064_Pt.htm">)",
          {}, {}, {} },
        { "anchor in an iframe is text",
          R"(<iframe><a href="../zip/If.zip">x</a></iframe><a href="065_If.htm">y</a>)",
          { "Tarvo\\zip\\065_If.zip" }, {}, { "065_If.htm" } },
        { "anchor in noembed is text",
          R"(<noembed><a href="066_Ne.htm">x</a></noembed>)",
          {}, {}, {} },
        { "anchor in noframes is text",
          R"(<noframes><a href="../zip/Nf.zip">x</a></noframes><a href="../zip/Ok.zip">)",
          {}, { "Tarvo\\zip\\Ok.zip" }, {} },
        { "frameset page with a noframes body has no anchors",
          R"(<html><frameset cols="50%,50%"><frame src="a.htm"><noframes><body><a href="070_Fr.htm">x</a>)"
          R"(<a href="../zip/Fr.zip">z</a></body></noframes></frameset><a href="071_Fr.htm"></html>)",
          {}, {}, {} },
        { "numeric references 128 to 159 are windows-1252",
          R"(<a href="../zip/Euro&#128;&#150;&#x92;.zip">e</a><a href="&#x83;10_x.htm">f</a>)",
          {}, { QString::fromUtf8("Tarvo\\zip\\Euro\u20AC\u2013\u2019.zip") }, { QString::fromUtf8("\u0192" "10_x.htm") } },
        { "numeric reference to NUL is U+FFFD and keeps the rest",
          R"(<a href="../zip/Zero&#x0;x.zip">z</a><a href="../zip/Zero&#0;y.zip">)",
          {}, { QString::fromUtf8("Tarvo\\zip\\Zero\uFFFDx.zip"), QString::fromUtf8("Tarvo\\zip\\Zero\uFFFDy.zip") }, {} },
        { "numeric reference to a surrogate is U+FFFD",
          R"(<a href="../zip/Sur&#xD800;x.zip">s</a>)",
          {}, { QString::fromUtf8("Tarvo\\zip\\Sur\uFFFDx.zip") }, {} },
        { "numeric reference to a control is the control",
          R"(<a href="../zip/Ctl&#1;x.zip">c</a><a href="../zip/Ctl&#x81;y.zip">)",
          {}, { QStringLiteral("Tarvo\\zip\\Ctl\u0001x.zip"), QStringLiteral("Tarvo\\zip\\Ctl\u0081y.zip") }, {} },
        { "numeric reference past U+10FFFF is U+FFFD",
          R"(<a href="../zip/Big&#x110000;x.zip">b</a><a href="../zip/Big&#99999999999;y.zip">)",
          {}, { QString::fromUtf8("Tarvo\\zip\\Big\uFFFDx.zip"), QString::fromUtf8("Tarvo\\zip\\Big\uFFFDy.zip") }, {} },
        { "upper-case legacy named references",
          R"(<a href="../zip/R&AMP;D.zip">r</a><a href="../zip/&LT;x&GT;&QUOT;.zip">)",
          {}, { "Tarvo\\zip\\R&D.zip", "Tarvo\\zip\\<x>\".zip" }, {} },
        { "legacy named references without their semicolon",
          R"(<a href="../zip/c&copy.zip">c</a><a href="../zip/a&amp.zip">a</a><a href="../zip/l&lt.zip">)",
          {}, { QString::fromUtf8("Tarvo\\zip\\c\u00A9.zip"), "Tarvo\\zip\\a&.zip", "Tarvo\\zip\\l<.zip" }, {} },
        { "legacy name before = or a letter or digit stays as written in an attribute",
          R"(<a href="../zip/A&copy=2.zip">x</a><a href="../zip/A&copyB.zip">y</a><a href="../zip/A&copy;B.zip">)",
          {}, { "Tarvo\\zip\\A&copy=2.zip", "Tarvo\\zip\\A&copyB.zip", QString::fromUtf8("Tarvo\\zip\\A\u00A9B.zip") }, {} },
        { "<!--> ends the comment at once",
          R"(<!--><a href="080_Cmt.htm">x</a><!---><a href="081_Cmt.htm">y</a><!-- <a href="082_Cmt.htm"> -->)",
          { "Tarvo\\zip\\080_Cmt.zip", "Tarvo\\zip\\081_Cmt.zip" }, {}, { "080_Cmt.htm", "081_Cmt.htm" } },
        { "slash between tag name and attribute",
          R"(<a/href="084_Slash.htm">x</a>)",
          { "Tarvo\\zip\\084_Slash.zip" }, {}, { "084_Slash.htm" } },
        { "NUL in a tag name makes another tag",
          R"(<a{NUL} href="085_Nul.htm">x</a><a{NUL}>y</a><a href="086_Ok.htm">)",
          { "Tarvo\\zip\\086_Ok.zip" }, {}, { "086_Ok.htm" } },
        { "CDATA section in HTML is a bogus comment up to the first >",
          R"(<![CDATA[<a href="087_Cd.htm">]]><![CDATA[ x > <a href="088_Cd.htm">y</a> ]]>)",
          { "Tarvo\\zip\\088_Cd.zip" }, {}, { "088_Cd.htm" } },
        { "misnested anchor across paragraphs gives one row",
          R"(<p><a href="020_Mis.htm">one<p>two<p>three</a><p><a href="../zip/Mis.zip">x<div>y</a>z</div>)",
          { "Tarvo\\zip\\020_Mis.zip" }, { "Tarvo\\zip\\Mis.zip" }, { "020_Mis.htm" } },
        { "unclosed anchors in list items and formatting give one row each",
          R"(<ul><li><a href="021_Li.htm">x<li>y<li>z</ul><b><i><a href="022_Bi.htm">u</b>v</i>w<a href="023_Li.htm">)",
          { "Tarvo\\zip\\021_Li.zip", "Tarvo\\zip\\022_Bi.zip", "Tarvo\\zip\\023_Li.zip" }, {},
          { "021_Li.htm", "022_Bi.htm", "023_Li.htm" } },
        { "anchor between table cells keeps its place",
          R"(<table><tr><td><a href="031_A.htm">1</a></td><a href="032_B.htm">f</a><td><a href="033_C.htm">x</td></tr></table>)",
          { "Tarvo\\zip\\031_A.zip", "Tarvo\\zip\\032_B.zip", "Tarvo\\zip\\033_C.zip" }, {},
          { "031_A.htm", "032_B.htm", "033_C.htm" } },
        { "anchors in noscript count, in the body and in the head",
          R"(<head><noscript><a href="041_Nh.htm">h</a></noscript></head><body><noscript><a href="040_Ns.htm">n</a></noscript>)",
          { "Tarvo\\zip\\041_Nh.zip", "Tarvo\\zip\\040_Ns.zip" }, {}, { "041_Nh.htm", "040_Ns.htm" } },
        { "anchors in svg count",
          R"(<svg><a href="042_Svg.htm"><text>s</text></a><a xlink:href="../zip/Svg.zip">t</a></svg>)",
          { "Tarvo\\zip\\042_Svg.zip" }, { "Tarvo\\zip\\Svg.zip" }, { "042_Svg.htm" } },
        { "anchors in a template count",
          R"(<template><a href="044_Tp.htm">t</a><tr><td><a href="../zip/Tp.zip"></template>)",
          { "Tarvo\\zip\\044_Tp.zip" }, { "Tarvo\\zip\\Tp.zip" }, { "044_Tp.htm" } },
    };
    for (const BrowserCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = joinPageLines({ markup(c.markup) });
        EXPECT_EQ(rowsOf(page, PageRule::Section), c.section);
        EXPECT_EQ(rowsOf(page, PageRule::SamplePage), c.samplePage);
        EXPECT_EQ(rowsOf(page, PageRule::Misc), c.miscPages);
    }
}

// Every "<a" start tag gives one anchor, however the tree builder copies it,
// and the walk still reaches every other element once.
TEST(BrowserLinks, OneAnchorPerStartTagInTheOrderOfTheText)
{
    // Each piece provokes a different repair: "</b>" arrives while an anchor and a paragraph are
    // open inside it, 2.htm stands directly in a table where no anchor may be, 5.htm opens while
    // 4.htm is still open, and "</i>" comes after 6.htm has started inside the i element. An HTML5
    // tree builder clones or moves elements for these, and a plain walk of its tree would meet
    // some anchors twice.
    const QString page = QStringLiteral(
        "<b><a href=\"1.htm\">a<p>b<p>c</b>d<table><a href=\"2.htm\">e<tr><td>f<a href=\"3.htm\">g</table>"
        "<a href=\"4.htm\"><a href=\"5.htm\"><i>h<a href=\"6.htm\"></i><div>k</a>l</div>");
    QStringList hrefs;
    QStringList names;
    walkPageElements(page, [&](const PageElement& element) {
        names << element.tagName;
        // An anchor without an href is recorded as "(none)" instead of being skipped, so a copy
        // that had lost its attribute would still lengthen the list and fail the comparison.
        if (element.tagName == QLatin1String("A"))
            hrefs << element.href.value_or(QStringLiteral("(none)"));
    });
    // Comparing whole lists checks three things together: no anchor is lost, none is repeated, and
    // the order is that of the start tags.
    EXPECT_EQ(hrefs, QStringList({ "1.htm", "2.htm", "3.htm", "4.htm", "5.htm", "6.htm" }));
    // Each written element once; copies of b and i made by the tree builder are not listed.
    EXPECT_EQ(names.count(QStringLiteral("B")), 1);
    EXPECT_EQ(names.count(QStringLiteral("I")), 1);
    // Two paragraphs are written and neither is closed, so the second start tag ends the first.
    // The pieces made when "</b>" splits the formatting must not raise the count.
    EXPECT_EQ(names.count(QStringLiteral("P")), 2);
    EXPECT_EQ(names.count(QStringLiteral("TD")), 1);
}

// Far past the depth of any real page the tree builder's scope checks are cut
// short; the anchors and their order must come out as on a shallow page.
TEST(BrowserLinks, DeepPagesGiveTheRowsOfShallowOnes)
{
    const QString bodies[] = {
        QStringLiteral("<a href=\"../zip/A&amp;B.zip\">1</a><textarea><a href=\"../zip/T.zip\"></textarea>"
                       "<a href=\"../zip/C.zip\">"),
        QStringLiteral("<p><a href=\"../zip/P.zip\">x<p>y<table><tr><td>1</td><a href=\"../zip/F.zip\"><td>2</table>"),
        QStringLiteral("<a title='x > <a href=\"../zip/Q.zip\">' href=\"../zip/R.zip\">z</a><!-- <a href=\"../zip/K.zip\"> -->"),
        QStringLiteral("<select><option><a href=\"../zip/S.zip\">s</select><a href=\"../zip/After.zip\">"),
        QStringLiteral("<svg><a href=\"../zip/V.zip\"/></svg><script>'<a href=\"../zip/J.zip\">'</script>"),
    };
    for (const QString& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        const QStringList shallow = rowsOf(body, PageRule::SamplePage);
        ASSERT_FALSE(shallow.isEmpty());
        for (const char* tag : { "<div>", "<span>", "<b>" }) {
            SCOPED_TRACE(tag);
            QString deep;
            for (int i = 0; i < 3000; ++i) {
                deep += QLatin1String(tag);
                if (i % 500 == 0)
                    deep += body;
            }
            deep += body;
            QStringList expected;
            for (int i = 0; i < 3000 / 500 + 1; ++i)
                expected += shallow;
            EXPECT_EQ(rowsOf(deep, PageRule::SamplePage), expected);
        }
    }
}

// A long page is read in pieces, each a document of its own that opens again
// the elements open where it starts: the rows must come out as on a short
// page, whatever each body leaves open (an anchor, a list item, a table or a
// select closed, formatting elements reopened).
TEST(BrowserLinks, LongPagesReadInPiecesGiveTheRowsOfShortOnes)
{
    struct Case {
        const char* body;
        const char* wrap; // the body stands inside this, opened once before all
        bool pieces;      // what it leaves open lets the page be read in pieces
    };
    const Case cases[] = {
        { "<a href=\"../zip/A&amp;B.zip\">1</a><textarea><a href=\"../zip/T.zip\"></textarea><a href=\"../zip/C.zip\">",
          "", true },
        { "<li><a href=\"../zip/L.zip\">l</a>", "<ul>", true },
        { "<dt>x<dd><p><a href=\"../zip/D.zip\">d</a>", "<div><dl>", true },
        // The anchor moved out of the table stays open, and is reopened in every line after.
        { "<table><tr><td>1</td><a href=\"../zip/F.zip\"><td>2</table>", "<div>", false },
        { "<table><tr><td>1</td><td><a href=\"../zip/G.zip\">2</a></table>", "<div>", true },
        { "<select><option><a href=\"../zip/S.zip\">s</select><a href=\"../zip/After.zip\">a</a>", "", true },
        { "<svg><a href=\"../zip/V.zip\"/></svg><script>'<a href=\"../zip/J.zip\">'</script><br>", "<section>", true },
        { "<p><a href=\"../zip/P.zip\">x<p>y<b>z</b>", "", false },
        { "<b><a href=\"../zip/B.zip\">x</a></b><a title='x > <a href=\"../zip/Q.zip\">' href=\"../zip/R.zip\">z</a>", "",
          true },
    };
    const QString filler = QStringLiteral("<br>text and a line of it<br>\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const QString body = QString::fromUtf8(c.body);
        const QString wrap = QString::fromUtf8(c.wrap);
        const QStringList shallow = rowsOf(wrap + body, PageRule::SamplePage);
        ASSERT_FALSE(shallow.isEmpty());
        QString page = QStringLiteral("<!DOCTYPE html><title>x</title>") + wrap;
        QStringList expected;
        int bodies = 0;
        while (page.size() < 1500000) {
            page += body;
            for (int i = 0; i < 20; ++i)
                page += filler;
            expected += shallow;
            ++bodies;
        }
        QStringList rows;
        const PageCost cost = walkPageElements(page, [&](const PageElement& element) {
            if (element.tagName == QLatin1String("A") && element.href) {
                if (const auto entry = pageArchiveEntry(cleanLink(*element.href)))
                    rows << *entry;
            }
        });
        EXPECT_EQ(rows.size(), expected.size());
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(cost.pieces > 1, c.pieces) << cost.pieces << " pieces for " << bodies << " bodies";
    }
}

// Releasing the tree must not recurse once per level either.
TEST(BrowserLinks, HalfAMillionNestedElementsAreReleased)
{
    QString page;
    page.reserve(500000 * 6 + 100);
    for (int i = 0; i < 500000; ++i)
        page += QLatin1String("<span>");
    page += QLatin1String("<a href=\"../zip/Bottom.zip\">x</a>");
    EXPECT_EQ(rowsOf(page, PageRule::SamplePage), QStringList({ "Tarvo\\zip\\Bottom.zip" }));
}

} // namespace
} // namespace sorvane
