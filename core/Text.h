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

} // namespace sorvane::text
