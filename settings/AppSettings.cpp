#include "settings/AppSettings.h"

#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace sorvane {

namespace {
const QString Section = QStringLiteral("AppInfo");
}

QString AppSettings::pathBesideExecutable()
{
    return IniFile::settingsPathFor(QCoreApplication::applicationFilePath());
}

std::optional<AppSettings> AppSettings::load(const QString& path)
{
    const QFileInfo info(path); // follows a link to its target
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    const IniFile ini(path);
    AppSettings settings;
    settings.defaultDir = ini.readString(Section, QStringLiteral("DefaultDir"), QString());
    settings.formTop = ini.readInteger(Section, QStringLiteral("FormTop"), 0);
    settings.formLeft = ini.readInteger(Section, QStringLiteral("FormLeft"), 0);
    return settings;
}

bool AppSettings::save(const QString& path, const AppSettings& settings)
{
    try {
        IniFile ini(path);
        ini.writeString(Section, QStringLiteral("DefaultDir"), settings.defaultDir);
        ini.writeInteger(Section, QStringLiteral("FormTop"), settings.formTop);
        ini.writeInteger(Section, QStringLiteral("FormLeft"), settings.formLeft);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace sorvane
