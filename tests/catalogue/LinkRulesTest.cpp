#include "catalogue/LinkRules.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>

namespace sorvane {
namespace {

struct EntryCase {
    const char* link;
    const char* entry; // nullptr: the link yields nothing
};

void expectEntry(const std::optional<QString>& actual, const char* expected)
{
    if (expected == nullptr) {
        EXPECT_FALSE(actual.has_value()) << "unexpected entry " << actual->toStdString();
    } else {
        ASSERT_TRUE(actual.has_value());
        EXPECT_EQ(*actual, QString::fromUtf8(expected));
    }
}

TEST(LinkRules, SectionArchiveEntryTable)
{
    const EntryCase cases[] = {
        { "012_Intro.htm", "Tarvo\\zip\\012_Intro.zip" },
        { "012_Intro.HTM", "Tarvo\\zip\\012_Intro.zip" },
        { "012_Intro.HtM", "Tarvo\\zip\\012_Intro.zip" },
        { "012_Intro.html", nullptr },                       // becomes .zipl
        { "S05_Grid.htm", "Tarvo\\zip\\S05_Grid.zip" },
        { "t12x.htm", "Tarvo\\zip\\t12x.zip" },
        { "G10Panel.htm", "Tarvo\\zip\\G10Panel.zip" },
        { "R99.htm", "Tarvo\\zip\\R99.zip" },
        { "T00_x.htm", "Tarvo\\zip\\T00_x.zip" },           // only "S00_" is excluded
        { "S00_Top.htm", nullptr },
        { "s00_top.htm", nullptr },
        { "G01S00_x.htm", nullptr },                          // "S00_" anywhere excludes
        { "123_S00_x.htm", "Tarvo\\zip\\123_S00_x.zip" },    // the first mask decides first
        { "012_Intro.htm#top", nullptr },
        { "012_Intro.htm?x=1", nullptr },
        { "http://example.com/Tarvo/prelna/012_Intro.htm", nullptr },
        { "012_Intro.zip", "Tarvo\\zip\\012_Intro.zip" },
        { "S05_Grid.htm.htm", "Tarvo\\zip\\S05_Grid.zip.zip" },
        { "123/sub/x.htm", "Tarvo\\zip\\123/sub/x.zip" },
        { "sub/012_Intro.htm", nullptr },
        { "X12_a.htm", nullptr },
        { "12_a.htm", nullptr },
        { "S0_.htm", nullptr },
        { "012_Intro.txt", nullptr },
        { "", nullptr },
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.link);
        expectEntry(sectionArchiveEntry(QString::fromUtf8(c.link)), c.entry);
    }
}

TEST(LinkRules, PageArchiveEntryTable)
{
    const EntryCase cases[] = {
        { "../zip/Tool.zip", "Tarvo\\zip\\Tool.zip" },
        { "../ZIP/Tool.ZIP", "Tarvo\\zip\\Tool.ZIP" },
        { "../Zip/Tool.Zip", "Tarvo\\zip\\Tool.Zip" },
        { "../zip/old/Tool.zip", "Tarvo\\zip\\old/Tool.zip" },
        { "../zip/a/../zip/b.zip", "Tarvo\\zip\\a/Tarvo\\zip\\b.zip" }, // every occurrence
        { "../zip/.zip", "Tarvo\\zip\\.zip" },
        { "zip/Tool.zip", nullptr },
        { "/zip/Tool.zip", nullptr },
        { "../zip/Tool.zip?x=1", nullptr },
        { "../zip/Tool.zip#a", nullptr },
        { "../zip/Tool.htm", nullptr },
        { "..\\zip\\Tool.zip", nullptr },
        { "../../zip/Tool.zip", nullptr },
        { "http://example.com/Tarvo/zip/Tool.zip", nullptr },
        { "", nullptr },
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.link);
        expectEntry(pageArchiveEntry(QString::fromUtf8(c.link)), c.entry);
    }
}

TEST(LinkRules, MiscSamplePageLinkTable)
{
    // The test is on the ending ".htm", in any case, and on the absence of "../" anywhere in the
    // link. Nothing is required before the ending, so ".htm" alone passes, while a query or
    // fragment behind it makes the link fail.
    const struct {
        const char* link;
        bool fetched;
    } cases[] = {
        { "Grid.htm", true },
        { "sub/Grid.htm", true },
        { "Grid.HTM", true },
        { ".htm", true },
        { "http://example.com/Tarvo/olvaro/Grid.htm", true }, // absolute links are taken too
        { "..\\Grid.htm", true },                             // only "../" is skipped
        { "../prelna/x.htm", false },
        { "sub/../Grid.htm", false },
        { "Grid.html", false },
        { "Grid.htm#top", false },
        { "Grid.htm?x=1", false },
        { "Grid.zip", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(isMiscSamplePageLink(QString::fromUtf8(c.link)), c.fetched);
    }
}

TEST(LinkRules, CleanLinkRemovesEveryAboutInAnyCase)
{
    // In "aboutabout::x" the second "about:" is cut out, and the first "about" then meets the
    // remaining ":x". The new "about:" stays because removal is a single pass. A bare "about"
    // without its colon is left alone.
    const struct {
        const char* href;
        const char* link;
    } cases[] = {
        { "about:012_Intro.htm", "012_Intro.htm" },
        { "ABOUT:about:x.htm", "x.htm" },
        { "aboutabout::x", "about:x" },      // the join of two halves is not rescanned
        { "http://h/About:blank", "http://h/blank" },
        { "012_Intro.htm", "012_Intro.htm" },
        { "about", "about" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        EXPECT_EQ(cleanLink(QString::fromUtf8(c.href)), QString::fromUtf8(c.link));
    }
}

} // namespace
} // namespace sorvane
