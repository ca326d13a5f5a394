#pragma once

class QApplication;

namespace sorvane::desktop {

// Qt's own Japanese texts for its standard dialogs and menus, and the
// program's icon (built in, so a window run from the build folder has it).
void prepareApplication(QApplication& app);

} // namespace sorvane::desktop
