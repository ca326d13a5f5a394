#pragma once

#include <QString>

class QApplication;

namespace sorvane::Desktop {

// The program's built-in resources and its icon (built in, so a window run
// from the build folder has it). The language, Qt's own dialog texts with it,
// is WindowLanguage's.
void prepareApplication(QApplication& app);

// The site the window mirrors when no --site names one: SiteURL of the
// settings file at settingsPath, else builtIn. A value that is no usable
// address is said in a warning box, naming the file and the key, and builtIn
// is used.
QString siteFromSettings(const QString& settingsPath, const QString& builtIn);

} // namespace sorvane::Desktop
