#pragma once

#include <QString>

#include <string_view>

namespace sorvane::Text {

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

// The bidirectional formatting characters: the marks (U+061C, U+200E, U+200F)
// and the embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
// U+2069). They break no line, but they turn the text around them on screen,
// so "evil\u202eexe.zip" would show as "evilpiz.exe".
constexpr bool isBidiControl(char32_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}
// What escapeControls writes as an escape: a control or a bidirectional control.
constexpr bool needsEscape(char32_t c)
{
    return isControl(c) || isBidiControl(c);
}

// The text as it may go to a terminal or a log line: each control character
// written as "\xNN" (U+2028, U+2029 and the bidirectional controls as
// "\uNNNN"), everything else as it is. A line can then be neither broken nor
// forged, nor drive the terminal, nor show a name reversed, by what a site put
// in a link.
QString escapeControls(const QString& text);

} // namespace sorvane::Text
