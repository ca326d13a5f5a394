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

} // namespace sorvane::text
