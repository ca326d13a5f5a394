// The shared text helpers: only ASCII letters change case or count as letters,
// and each trim takes off exactly its own characters.
#include "core/Text.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace Text = sorvane::Text;

// Checks the text helpers mostly by tables of inputs and expected results, one row at a time, with
// SCOPED_TRACE naming the row a failure belongs to. The single-character functions are swept over
// ranges of codes instead, and their expected values are worked out from plain range comparisons
// against A to Z and a to z. The escaping tests tie escapeControls, hasControl and isBidiControl
// together, since the first rewrites more than the second reports. The tests share no state and
// can run in any order.
TEST(Text, TrimControlAndBlanksTakesOffUpToU0020AtBothEnds)
{
    struct Case {
        QString in;
        QString out;
    };
    // The blank between a and b stays, as trimming works inward from the ends and stops at the
    // first other character. U+0000 is built from a QChar because a plain literal would end at the
    // NUL.
    const std::vector<Case> cases = {
        {" \t\r\n a b \x01\x1f ", "a b"},
        {QString(QChar(0)) + "x" + QChar(0x20), "x"},
        {QString(QChar(0xA0)) + "x" + QChar(0x3000), QString(QChar(0xA0)) + "x" + QChar(0x3000)}, // not ASCII
        {"\x7f" "x", "\x7f" "x"},                                                                 // DEL stays
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(Text::trimControlAndBlanks(c.in), c.out);
    }
}

TEST(Text, TrimSpacesAndTabsAlsoTakesALineEndOffTheEnd)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // In the first row the line end goes and so do the blanks before it. In "\v x" the vertical
    // tab stays and shields the blank behind it.
    const std::vector<Case> cases = {
        {" \tvalue \t\r\n", "value"},
        {"a b", "a b"},
        {"\r\nvalue", "\r\nvalue"}, // a line end only at the end
        {"\fvalue\f", "\fvalue\f"},
        {"\v x", "\v x"},
        {" \t \r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(Text::trimSpacesAndTabs(c.in), c.out);
    }
}

TEST(Text, OnlyAsciiLettersIgnoreCase)
{
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // The neighbours @ and ` are 0x20 apart, as are [ and {, just like a letter and its other
    // case. A comparison that merely ignored that bit would call them equal, and the same goes for
    // 0xC4 against 0xE4.
    const std::vector<Case> cases = {
        {"Content-Length", "content-length", true},
        {"GMT", "gmt", true},
        {"", "", true},
        {"gmt", "gmtx", false},
        {"@[`{", "`{@[", false},          // the neighbours of the letters are no letters
        {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä in UTF-8
        {"\xC4", "\xE4", false},          // Ä and ä in Latin-1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(Text::equalsIgnoringAsciiCase(c.a, c.b), c.equal);
        // Equality must not depend on the order: this also puts the longer "gmtx" before "gmt".
        EXPECT_EQ(Text::equalsIgnoringAsciiCase(c.b, c.a), c.equal);
    }
}

TEST(Text, CharacterClassesAndCaseOfEveryWidth)
{
    // The range goes past ASCII and Latin-1, so pairs such as U+00C4 and U+00E4, also 32 apart,
    // are shown to stay unchanged.
    for (char32_t c = 0; c < 0x300; ++c) {
        const bool upper = c >= U'A' && c <= U'Z';
        const bool lower = c >= U'a' && c <= U'z';
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_EQ(Text::isAsciiAlpha(c), upper || lower);
        // The vertical tab U+000B is expected to be no whitespace here, unlike in C's isspace.
        EXPECT_EQ(Text::isAsciiWhitespace(c), c == U' ' || c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r');
        EXPECT_EQ(Text::lowerAscii(c), upper ? c + 32 : c);
        EXPECT_EQ(Text::upperAscii(c), lower ? c - 32 : c);
        // Values below 0x300 fit into 16 bits, so the cast loses nothing and picks the char16_t
        // overload.
        const char16_t c16 = static_cast<char16_t>(c);
        EXPECT_EQ(Text::lowerAscii(c16), static_cast<char16_t>(upper ? c + 32 : c));
        EXPECT_EQ(Text::upperAscii(c16), static_cast<char16_t>(lower ? c - 32 : c));
    }
    // Letters whose Unicode case mappings reach ASCII stay as they are.
    for (const char32_t c : {U'\u017F', U'\u0131', U'\u212A', U'\uFF21', U'\U0001D400'}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(Text::isAsciiAlpha(c));
        EXPECT_EQ(Text::lowerAscii(c), c);
        EXPECT_EQ(Text::upperAscii(c), c);
    }
    // Bytes of any value, char being signed or not.
    for (int byte = 0; byte < 256; ++byte) {
        // Where char is signed, byte 0xC4 becomes -60 here; the expectations use the int, so they
        // hold either way.
        const char c = static_cast<char>(byte);
        const bool upper = byte >= 'A' && byte <= 'Z';
        const bool lower = byte >= 'a' && byte <= 'z';
        SCOPED_TRACE(byte);
        EXPECT_EQ(Text::isAsciiAlpha(c), upper || lower);
        EXPECT_EQ(Text::lowerAscii(c), upper ? static_cast<char>(byte + 32) : c);
        EXPECT_EQ(Text::upperAscii(c), lower ? static_cast<char>(byte - 32) : c);
    }
}

TEST(Text, UpperAsciiOfATextLeavesOtherLettersAlone)
{
    EXPECT_EQ(Text::upperAscii(QStringLiteral("a-z.Html")), QStringLiteral("A-Z.HTML"));
    EXPECT_EQ(Text::upperAscii(QString::fromUtf8("straße ıſé ｆ")), QString::fromUtf8("STRAßE ıſé ｆ"));
    // The emoji is two UTF-16 units in a QString, and both must come through untouched.
    EXPECT_EQ(Text::upperAscii(QString::fromUtf8("x😀y")), QString::fromUtf8("X😀Y"));
    EXPECT_EQ(Text::upperAscii(QString()), QString());
}

TEST(Text, EscapeControlsShowsEachControlCharacterAndNothingElse)
{
    struct Case {
        QString in;
        QString out;
    };
    const std::vector<Case> cases = {
        {"Tarvo\\zip\\A.zip", "Tarvo\\zip\\A.zip"}, // the separators stay
        {"a\nfetched x 9", "a\\x0afetched x 9"},
        {"\r\t", "\\x0d\\x09"},
        {QString(QChar(0)) + "x", "\\x00x"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"\x7f", "\\x7f"},
        {QString(QChar(0x85)) + QChar(0x9b) + QChar(0x9f), "\\x85\\x9b\\x9f"}, // C1
        {QString(QChar(0x2028)) + QChar(0x2029), "\\u2028\\u2029"},
        {QString(QChar(0xA0)) + "%2e%1 " + QChar(0x3042), QString(QChar(0xA0)) + "%2e%1 " + QChar(0x3042)},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(Text::escapeControls(c.in), c.out);
        // This equivalence holds because no row contains a bidirectional control: escapeControls
        // changes those while hasControl does not report them. Such a row belongs in the next
        // test.
        EXPECT_EQ(Text::hasControl(c.in), c.in != c.out);
        EXPECT_FALSE(Text::hasControl(Text::escapeControls(c.in)));
    }
}

// The bidirectional controls are escaped like the others, so no name shows
// reversed; they are not refused as control characters are (a row keeps them).
TEST(Text, EscapeControlsShowsEveryBidirectionalControl)
{
    struct Case {
        char16_t c;
        const char* shown;
    };
    const std::vector<Case> bidi = {
        {0x061c, "\\u061c"}, {0x200e, "\\u200e"}, {0x200f, "\\u200f"}, {0x202a, "\\u202a"},
        {0x202b, "\\u202b"}, {0x202c, "\\u202c"}, {0x202d, "\\u202d"}, {0x202e, "\\u202e"},
        {0x2066, "\\u2066"}, {0x2067, "\\u2067"}, {0x2068, "\\u2068"}, {0x2069, "\\u2069"},
    };
    for (const Case& c : bidi) {
        const QString in = QStringLiteral("evil") + QChar(c.c) + QStringLiteral("piz.exe");
        SCOPED_TRACE(QString::number(c.c, 16).toStdString());
        EXPECT_EQ(Text::escapeControls(in), QStringLiteral("evil") + QLatin1String(c.shown) + QStringLiteral("piz.exe"));
        EXPECT_TRUE(Text::isBidiControl(c.c));
        EXPECT_FALSE(Text::hasControl(in));
    }
    // Their neighbours are ordinary characters.
    for (const char16_t other : {char16_t(0x061b), char16_t(0x200d), char16_t(0x2010), char16_t(0x2030),
                                 char16_t(0x202f), char16_t(0x2065), char16_t(0x206a)}) {
        // U+2029, just below U+202A, is missing from the list because it is escaped itself, as a
        // separator.
        const QString in = QStringLiteral("a") + QChar(other);
        EXPECT_EQ(Text::escapeControls(in), in) << std::hex << unsigned(other);
    }
}
