#pragma once

#include <QString>

class QApplication;

namespace sorvane::desktop {

// Qt's own Japanese texts for its standard dialogs and menus, and the
// program's icon (built in, so a window run from the build folder has it).
void prepareApplication(QApplication& app);

// The site the window mirrors when no --site names one: SiteURL of the
// settings file at settingsPath, else builtIn. A value that is no usable
// address is said in a warning box, naming the file and the key, and builtIn
// is used.
QString siteFromSettings(const QString& settingsPath, const QString& builtIn);

} // namespace sorvane::desktop
