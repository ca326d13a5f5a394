#pragma once

#include <QString>

namespace sorvane {

// Whole-string mask match: "*" any run (also across "/" and "\\"), "?" one
// character, "[...]" sets and ranges with "!" inverting; A-Z folded, nothing else.
bool matchesMask(const QString& text, const QString& mask);

// Left-to-right replacement of every occurrence of pattern, A-Z compared without
// regard to case; inserted text is never rescanned.
QString replaceTextIgnoreCase(const QString& text, const QString& pattern, const QString& replacement);

// Containment with A-Z compared without regard to case.
bool containsTextIgnoreCase(const QString& text, const QString& pattern);

} // namespace sorvane
