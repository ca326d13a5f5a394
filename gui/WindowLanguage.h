#pragma once

#include <QString>

class QCoreApplication;

namespace sorvane {

// The one language the window speaks. Its texts are written in Japanese, so
// Japanese needs no translation file and shows them exactly; English comes
// from the translation built into the program.
namespace WindowLanguage {

enum class Language { Japanese, English };

// From the environment as the C library reads it for messages: LC_ALL,
// then LC_MESSAGES, then LANG (the first one set); LANGUAGE, a list of
// preferences, comes first unless the locale is C. Unset, C, C.UTF-8,
// POSIX and Japanese give Japanese; English and any language without a
// translation of its own give English.
Language fromEnvironment();
// The same rule for one locale name ("ja_JP.UTF-8", "C", "en_US").
Language forLocaleName(const QString& name);

// Installs the texts of the language, the window's and the standard
// dialogs', in place of the ones installed before; widgets made from then
// on speak it.
void apply(QCoreApplication& app, Language language);
// The language apply() installed last (Japanese before any).
Language current();

} // namespace WindowLanguage

} // namespace sorvane
