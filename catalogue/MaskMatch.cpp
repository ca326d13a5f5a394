#include "catalogue/MaskMatch.h"

#include "core/Text.h"

#include <optional>
#include <utility>
#include <vector>

namespace sorvane {

namespace {

// One step of a mask. Every kind but Star consumes exactly one character,
// which is what makes the backtrack-to-last-star matcher below exact.
struct MaskToken {
    enum class Kind { Literal, AnyChar, Set, Star };
    Kind kind = Kind::Literal;
    char32_t literal = 0;                               // Literal: ASCII letters in upper case
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Set: inclusive, as written
    bool inverted = false;                              // Set: "[!...]"
};

bool inRanges(const MaskToken& set, char32_t c)
{
    for (const auto& [lo, hi] : set.ranges) {
        if (c >= lo && c <= hi)
            return true;
    }
    return false;
}

bool tokenMatches(const MaskToken& token, char32_t c)
{
    switch (token.kind) {
    case MaskToken::Kind::AnyChar:
        return true;
    case MaskToken::Kind::Literal:
        return Text::upperAscii(c) == token.literal;
    case MaskToken::Kind::Set: {
        // A letter is in the set when either of its ASCII cases is.
        const bool in = inRanges(token, Text::lowerAscii(c)) || inRanges(token, Text::upperAscii(c));
        return in != token.inverted;
    }
    case MaskToken::Kind::Star:
        break;
    }
    return false;
}

// Splits a mask into tokens; nullopt for a set without its closing "]".
// Runs of "*" collapse into one star. "[]" is an empty set (matches nothing),
// "[!]" its inversion (any character); a range written high-to-low is empty.
std::optional<std::vector<MaskToken>> compileMask(const std::u32string& mask)
{
    std::vector<MaskToken> tokens;
    std::size_t i = 0;
    while (i < mask.size()) {
        const char32_t c = mask[i];
        MaskToken token;
        if (c == U'*') {
            ++i;
            if (!tokens.empty() && tokens.back().kind == MaskToken::Kind::Star)
                continue;
            token.kind = MaskToken::Kind::Star;
        } else if (c == U'?') {
            ++i;
            token.kind = MaskToken::Kind::AnyChar;
        } else if (c == U'[') {
            ++i;
            token.kind = MaskToken::Kind::Set;
            if (i < mask.size() && mask[i] == U'!') {
                token.inverted = true;
                ++i;
            }
            bool closed = false;
            while (i < mask.size()) {
                const char32_t lo = mask[i];
                if (lo == U']') {
                    closed = true;
                    ++i;
                    break;
                }
                if (i + 2 < mask.size() && mask[i + 1] == U'-' && mask[i + 2] != U']') {
                    token.ranges.emplace_back(lo, mask[i + 2]);
                    i += 3;
                } else {
                    token.ranges.emplace_back(lo, lo);
                    ++i;
                }
            }
            if (!closed)
                return std::nullopt;
        } else {
            ++i;
            token.kind = MaskToken::Kind::Literal;
            token.literal = Text::upperAscii(c);
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

bool isMatchAt(const QString& text, qsizetype at, const QString& pattern)
{
    for (qsizetype k = 0; k < pattern.size(); ++k) {
        if (Text::upperAscii(text[at + k].unicode()) != Text::upperAscii(pattern[k].unicode()))
            return false;
    }
    return true;
}

// Position of the first occurrence of pattern at or after from, -1 if none.
qsizetype indexOfIgnoreCase(const QString& text, const QString& pattern, qsizetype from)
{
    for (qsizetype at = from; at + pattern.size() <= text.size(); ++at) {
        if (isMatchAt(text, at, pattern))
            return at;
    }
    return -1;
}

} // namespace

// Characters are code points, so "?" takes a whole surrogate pair.
// A malformed mask (an unclosed "[") matches nothing.
bool matchesMask(const QString& text, const QString& mask)
{
    const std::optional<std::vector<MaskToken>> compiled = compileMask(mask.toStdU32String());
    if (!compiled)
        return false;
    const std::vector<MaskToken>& tokens = *compiled;
    const std::u32string s = text.toStdU32String();

    // Classic wildcard matching: on a mismatch, let the last star take one more
    // character and retry from just after it. O(len(text) * len(mask)) at worst.
    std::size_t t = 0;
    std::size_t m = 0;
    std::optional<std::size_t> starToken;
    std::size_t starText = 0;
    while (t < s.size()) {
        if (m < tokens.size() && tokens[m].kind == MaskToken::Kind::Star) {
            starToken = m++;
            starText = t;
        } else if (m < tokens.size() && tokenMatches(tokens[m], s[t])) {
            ++m;
            ++t;
        } else if (starToken) {
            m = *starToken + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (m < tokens.size() && tokens[m].kind == MaskToken::Kind::Star)
        ++m;
    return m == tokens.size();
}

// An empty pattern replaces nothing.
QString replaceTextIgnoreCase(const QString& text, const QString& pattern, const QString& replacement)
{
    if (pattern.isEmpty())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = indexOfIgnoreCase(text, pattern, from);
        if (at < 0)
            break;
        result += QStringView(text).mid(from, at - from);
        result += replacement;
        from = at + pattern.size();
    }
    result += QStringView(text).mid(from);
    return result;
}

// An empty pattern is not contained, as with the platform's text search.
bool containsTextIgnoreCase(const QString& text, const QString& pattern)
{
    if (pattern.isEmpty())
        return false;
    return indexOfIgnoreCase(text, pattern, 0) >= 0;
}

} // namespace sorvane
