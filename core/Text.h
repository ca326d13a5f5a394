#pragma once

#include <QString>

#include <string_view>

namespace sorvane::text {

// The text with blanks and control characters (U+0000 to U+0020) removed at both ends.
QString trimControlAndBlanks(const QString& text);

// Spaces and tabs removed at both ends (and a line's CR/LF at its end), as HTTP
// header names and values are read.
std::string_view trimSpacesAndTabs(std::string_view text);

// ASCII letters compared without regard to case; every other byte must be equal.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// A-Z and a-z only: the letters of other scripts never count, whatever the locale.
constexpr bool isAsciiAlpha(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// The blanks of HTML's syntax: space, tab, LF, FF and CR.
constexpr bool isAsciiWhitespace(char32_t c)
{
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r';
}

// An ASCII capital in lower case (upperAscii: the reverse); every other
// character, of any width, stays as it is.
template <typename Char>
constexpr Char lowerAscii(Char c)
{
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c + ('a' - 'A')) : c;
}

template <typename Char>
constexpr Char upperAscii(Char c)
{
    return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - ('a' - 'A')) : c;
}

// The text with only its ASCII letters in upper case.
QString upperAscii(const QString& text);

// Control characters: C0 (U+0000 to U+001F), DEL, C1 (U+0080 to U+009F), and
// the line and paragraph separators U+2028 and U+2029, which end a line too.
constexpr bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}
bool hasControl(const QString& text);

// The text as it may go to a terminal or a log line: each control character
// written as "\xNN" (U+2028 and U+2029 as "\u2028", "\u2029"), everything
// else as it is. A line can then be neither broken nor forged, nor drive the
// terminal, by what a site put in a link.
QString escapeControls(const QString& text);

} // namespace sorvane::text
