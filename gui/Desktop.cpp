#include "gui/Desktop.h"

#include <QApplication>
#include <QIcon>

// The icon's resource is compiled into the window's static library, where the
// linker drops it unless something refers to it: this does (outside any
// namespace, as Qt's macro needs).
static void registerBuiltInResources()
{
    Q_INIT_RESOURCE(sorvane);
}

namespace sorvane::desktop {

void prepareApplication(QApplication& app)
{
    registerBuiltInResources();

    QIcon icon = QIcon::fromTheme(QStringLiteral("sorvane"));
    if (icon.isNull()) {
        for (const int size : {48, 128, 256})
            icon.addFile(QStringLiteral(":/sorvane/sorvane-%1.png").arg(size), QSize(size, size));
    }
    app.setWindowIcon(icon);
}

} // namespace sorvane::desktop
