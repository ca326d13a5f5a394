#include "gui/Desktop.h"

#include "settings/AppSettings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>

// The icon's resource is compiled into the window's static library, where the
// linker drops it unless something refers to it: this does (outside any
// namespace, as Qt's macro needs).
static void registerBuiltInResources()
{
    Q_INIT_RESOURCE(sorvane);
}

namespace sorvane::Desktop {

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

QString siteFromSettings(const QString& settingsPath, const QString& builtIn)
{
    const auto settings = AppSettings::load(settingsPath);
    if (!settings || settings->siteUrl.isEmpty())
        return builtIn;
    const auto problem = settings->siteUrlProblem(settingsPath);
    if (!problem)
        return settings->siteUrl;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("Desktop", "警告"),
                    *problem + QStringLiteral("\n\n")
                        + QCoreApplication::translate("Desktop", "組み込みのサイトを使います: ") + builtIn);
    box.setObjectName(QStringLiteral("SiteSettingBox"));
    box.exec();
    return builtIn;
}

} // namespace sorvane::Desktop
