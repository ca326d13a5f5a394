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
    return IniFile::SettingsPathFor(QCoreApplication::applicationFilePath());
}

std::optional<AppSettings> AppSettings::load(const QString& path)
{
    const QFileInfo info(path); // follows a link to its target
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    const IniFile ini(path);
    AppSettings settings;
    settings.defaultDir = ini.ReadString(Section, QStringLiteral("DefaultDir"), QString());
    settings.formTop = ini.ReadInteger(Section, QStringLiteral("FormTop"), 0);
    settings.formLeft = ini.ReadInteger(Section, QStringLiteral("FormLeft"), 0);
    return settings;
}

bool AppSettings::save(const QString& path, const AppSettings& settings)
{
    try {
        IniFile ini(path);
        ini.WriteString(Section, QStringLiteral("DefaultDir"), settings.defaultDir);
        ini.WriteInteger(Section, QStringLiteral("FormTop"), settings.formTop);
        ini.WriteInteger(Section, QStringLiteral("FormLeft"), settings.formLeft);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace sorvane
