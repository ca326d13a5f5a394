#pragma once

#include <QString>

namespace sorvane::CommandWords {

// Whether the user's language is Japanese, read as other programs read it:
// the first of LC_ALL, LC_MESSAGES and LANG that is set.
bool japaneseLocale();

// A row's reason in the command's language: the platform's path messages,
// which the engine gives in Japanese as the window shows them, in English
// unless the user's language is Japanese. Everything else stays as it is.
QString reason(const QString& reason);

} // namespace sorvane::CommandWords
