#pragma once

class QApplication;

namespace sorvane::desktop {

// The program's built-in resources and its icon (built in, so a window run
// from the build folder has it). The language, Qt's own dialog texts with it,
// is WindowLanguage's.
void prepareApplication(QApplication& app);

} // namespace sorvane::desktop
