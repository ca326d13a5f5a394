#include "catalogue/MaskMatch.h"

#include <gtest/gtest.h>

#include <QString>

namespace sorvane {
namespace {

struct MaskCase {
    const char* text;
    const char* mask;
    bool matches;
};

TEST(MaskMatch, MatchesTable)
{
    const MaskCase cases[] = {
        // The four masks the link rules use.
        { "123.zip", "[0-9][0-9][0-9]*.zip", true },
        { "123a.zip.zip", "[0-9][0-9][0-9]*.zip", true },   // star backtracks over ".zip"
        { "123.ZIP", "[0-9][0-9][0-9]*.zip", true },
        { "12.zip", "[0-9][0-9][0-9]*.zip", false },
        { "x123.zip", "[0-9][0-9][0-9]*.zip", false },      // anchored at the start
        { "123.zip/x", "[0-9][0-9][0-9]*.zip", false },     // anchored at the end
        { "123.zipx", "[0-9][0-9][0-9]*.zip", false },
        { "123/sub\\deep/x.zip", "[0-9][0-9][0-9]*.zip", true }, // star crosses separators
        { "S05_Grid.zip", "[STGR][0-9][0-9]*.zip", true },
        { "s05_Grid.zip", "[STGR][0-9][0-9]*.zip", true },  // set matches the other case
        { "r00.zip", "[STGR][0-9][0-9]*.zip", true },
        { "X05_Grid.zip", "[STGR][0-9][0-9]*.zip", false },
        { "S5_Grid.zip", "[STGR][0-9][0-9]*.zip", false },
        { "../zip/Tool.zip", "../zip/*.zip", true },
        { "../ZIP/Tool.ZIP", "../zip/*.zip", true },
        { "../zip/old/Tool.zip", "../zip/*.zip", true },
        { "../zip/Tool.zip?x=1", "../zip/*.zip", false },
        { "zip/Tool.zip", "../zip/*.zip", false },
        { "..\\zip\\Tool.zip", "../zip/*.zip", false },
        { "Grid.htm", "*.htm", true },
        { "Grid.HTM", "*.htm", true },
        { "Grid.html", "*.htm", false },
        { ".htm", "*.htm", true },
        { "htm", "*.htm", false },
        // "?" takes exactly one character.
        { "abc", "a?c", true },
        { "ac", "a?c", false },
        { "abbc", "a?c", false },
        { "", "?", false },
        // Stars: empty runs, several stars, backtracking.
        { "", "", true },
        { "a", "", false },
        { "", "*", true },
        { "", "**", true },
        { "anything/at\\all", "*", true },
        { "abcabd", "*abd", true },
        { "abcabc", "*abd", false },
        { "mississippi", "m*iss*ppi", true },
        { "mississippi", "m*iss*ppix", false },
        { "aaa", "*a*a*a*", true },
        { "aa", "*a*a*a*", false },
        { "a*b", "a*b", true },
        { "ab", "a*?b", false },
        { "axb", "a*?b", true },
        // Sets, ranges, inversion.
        { "b", "[a-c]", true },
        { "B", "[a-c]", true },
        { "d", "[a-c]", false },
        { "d", "[!a-c]", true },
        { "b", "[!a-c]", false },
        { "B", "[!a-c]", false },     // inversion applies after folding
        { "x", "[axz]", true },
        { "y", "[axz]", false },
        { "5", "[0-46-9]", false },
        { "7", "[0-46-9]", true },
        { "-", "[a-]", true },        // a trailing "-" stands for itself
        { "b", "[a-]", false },
        { "!", "[a!]", true },        // "!" only inverts right after "["
        { "m", "[z-a]", false },      // a range written backwards is empty
        { "x", "[]", false },
        { "x", "[!]", true },
        { "", "[!]", false },
        // Only A-Z fold; neighbours that differ by 0x20 do not.
        { "ABC", "abc", true },
        { "@", "`", false },
        { "~", "^", false },
        { "{", "[[]", false },
        { "\xc3\x89", "\xc3\xa9", false },            // É vs é
        { "\xc3\xa9", "\xc3\xa9", true },
        { "\xc3\x9f", "SS", false },                  // ß is not folded or expanded
        { "\xc3\x9f", "\xc3\x9f", true },
        { "\xc3\xa9t\xc3\xa9.htm", "*.HTM", true },
        { "\xd0\xaf", "\xd1\x8f", false },            // Cyrillic Я vs я
        // One character is one code point, also outside the BMP.
        { "\xf0\x9f\x98\x80", "?", true },
        { "\xf0\x9f\x98\x80x", "??", true },
        { "\xf0\x9f\x98\x80", "??", false },
        // A set left open is a malformed mask and matches nothing.
        { "[", "[", false },
        { "ab", "a[b", false },
        { "abc", "a[bc", false },
        { "a[", "a[", false },
        { "ab", "*[!", false },
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" mask \"" << c.mask << "\"");
        EXPECT_EQ(matchesMask(QString::fromUtf8(c.text), QString::fromUtf8(c.mask)), c.matches);
    }
}

// A naive recursive matcher takes exponential time on this; the backtrack-to-
// last-star matcher needs text length times mask length steps.
TEST(MaskMatch, ManyStarsDoNotExplode)
{
    const QString text = QString(4000, QLatin1Char('a')) + QLatin1Char('b');
    EXPECT_FALSE(matchesMask(text, QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*c")));
    EXPECT_TRUE(matchesMask(text, QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*b")));
    EXPECT_TRUE(matchesMask(text, QStringLiteral("a*a?b")));
}

struct ReplaceCase {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* result;
};

TEST(MaskMatch, ReplaceTable)
{
    const ReplaceCase cases[] = {
        { "aaaa", "aa", "a", "aa" },                     // continues after each occurrence
        { "aaa", "aa", "b", "ba" },                      // overlapping occurrences: leftmost wins
        { "aabb", "ab", "a", "aab" },                    // inserted text is not rescanned
        { "xay", "a", "aa", "xaay" },
        { "about:012.htm", "about:", "", "012.htm" },
        { "ABOUT:x About:y aBoUt:", "about:", "", "x y " },
        { "aboutabout::x", "about:", "", "about:x" },    // the join is not rescanned
        { "a.HTM.htm.Htm", ".htm", ".zip", "a.zip.zip.zip" },
        { "x.html", ".htm", ".zip", "x.zipl" },
        { "../ZIP/a/../zip/b", "../zip/", "Tarvo\\zip\\", "Tarvo\\zip\\a/Tarvo\\zip\\b" },
        { "no match here", "zip", "ZIP", "no match here" },
        { "", "a", "b", "" },
        { "abc", "", "x", "abc" },                       // an empty pattern replaces nothing
        { "\xc3\x89T\xc3\x89", "\xc3\xa9", "e", "\xc3\x89T\xc3\x89" }, // É not folded
        { "STRASSE", "\xc3\x9f", "ss", "STRASSE" },
        { "\xc3\xa9t\xc3\xa9", "\xc3\xa9", "e", "ete" },
        { "@`", "`", "!", "@!" },
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"");
        EXPECT_EQ(replaceTextIgnoreCase(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern),
                                        QString::fromUtf8(c.replacement)),
                  QString::fromUtf8(c.result));
    }
}

TEST(MaskMatch, ContainsTable)
{
    const MaskCase cases[] = { // mask column holds the pattern
        { "123_s00_x.zip", "S00_", true },
        { "S00_", "s00_", true },
        { "S00x", "S00_", false },
        { "a/../b", "../", true },
        { "..\\b", "../", false },
        { "..", "../", false },
        { "", "../", false },
        { "abc", "", false },          // as the platform's search: empty is not found
        { "\xc3\x89", "\xc3\xa9", false },
        { "x\xc3\xa9y", "\xc3\xa9", true },
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" pattern \"" << c.mask << "\"");
        EXPECT_EQ(containsTextIgnoreCase(QString::fromUtf8(c.text), QString::fromUtf8(c.mask)), c.matches);
    }
}

} // namespace
} // namespace sorvane
