/*
 * Trims, compares, upper-cases and escapes text one byte or UTF-16 unit at a time. Characters are
 * judged by fixed code ranges, so the locale has no say. The tests are shared with the header:
 * hasControl() looks for controls alone, while escapeControls() also counts the bidirectional
 * ones.
 */
#include "core/Text.h"

#include <algorithm>

namespace sorvane::Text {

QString trimControlAndBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    // Stopping at begin leaves a text of blanks alone with length 0.
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

std::string_view trimSpacesAndTabs(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

QString upperAscii(const QString& text)
{
    // Shares its data with text until the loop's first non-const access detaches it, so the
    // caller's string stays unchanged.
    QString upper = text;
    for (QChar& c : upper)
        c = QChar(upperAscii(c.unicode()));
    return upper;
}

bool hasControl(const QString& text)
{
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            return true;
    }
    return false;
}

QString escapeControls(const QString& text)
{
    // Text with nothing to escape is returned as it is, without building a new string.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text;
    static constexpr char Hex[] = "0123456789abcdef";
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!needsEscape(u)) {
            shown += c;
        } else if (u > 0xff) {
            shown += QStringLiteral("\\u") + QLatin1Char(Hex[(u >> 12) & 0xf]) + QLatin1Char(Hex[(u >> 8) & 0xf])
                + QLatin1Char(Hex[(u >> 4) & 0xf]) + QLatin1Char(Hex[u & 0xf]);
        } else {
            // Two digits suffice up to 0xff: U+001B becomes "\x1b".
            shown += QStringLiteral("\\x") + QLatin1Char(Hex[u >> 4]) + QLatin1Char(Hex[u & 0xf]);
        }
    }
    return shown;
}

} // namespace sorvane::Text
