#include "settings/AppSettings.h"

#include "settings/IniFile.h"

#include "core/SiteAddress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace sorvane {

namespace {

const QString Section = QStringLiteral("AppInfo");

QString homeFolder()
{
    return QDir::homePath();
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback.
QString xdgFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // An unset or empty variable gives an empty string, which is not absolute, so it takes the
    // fallback too.
    return QDir::isAbsolutePath(value) ? value : fallback;
}

// XDG_DOWNLOAD_DIR="$HOME/..." from user-dirs.dirs, with $HOME read; empty when absent.
QString userDownloadFolder()
{
    QFile dirs(xdgFolder("XDG_CONFIG_HOME", homeFolder() + QStringLiteral("/.config")) + QStringLiteral("/user-dirs.dirs"));
    if (!dirs.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!dirs.atEnd()) {
        const QString line = QString::fromUtf8(dirs.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("XDG_DOWNLOAD_DIR=")))
            continue;
        // sizeof counts the terminating zero, hence the minus one: 18 - 1 skips the 17 characters
        // up to and including '='.
        QString value = line.mid(int(sizeof("XDG_DOWNLOAD_DIR=")) - 1);
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (value.startsWith(QLatin1String("$HOME")))
            value = homeFolder() + value.mid(5);
        // The first matching line decides; a relative path gives an empty string, which sends
        // defaultSaveFolder to its own fallback.
        return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
    }
    return {};
}

// The system's own program folders: writable by root, but no place for a
// user's settings (a package manager owns what is there).
bool isSystemProgramFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(folder);
    for (const char* system : {"/usr", "/bin", "/sbin", "/lib"}) {
        const QString root = QString::fromLatin1(system);
        // The added slash keeps the match to whole folder names: "/usr/local/bin" matches,
        // "/usrdata" does not.
        if (path == root || path.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

QString AppSettings::locate(const QString& besideExecutable)
{
    const QFileInfo beside(besideExecutable);
    const QByteArray folder = QFile::encodeName(beside.absolutePath());
    // An existing file wins even in a system folder or one that cannot be written; the other two
    // tests only decide where a new file may go.
    if (beside.exists()
        || (!isSystemProgramFolder(beside.absolutePath()) && ::access(folder.constData(), W_OK) == 0))
        return besideExecutable;
    return xdgFolder("XDG_CONFIG_HOME", homeFolder() + QStringLiteral("/.config")) + QStringLiteral("/sorvane/sorvane.ini");
}

QString AppSettings::defaultSaveFolder()
{
    QString downloads = userDownloadFolder();
    if (downloads.isEmpty() || QDir(downloads) == QDir(homeFolder()))
        downloads = homeFolder() + QStringLiteral("/Downloads");
    return downloads + QStringLiteral("/sorvane");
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
    settings.siteUrl = ini.readString(Section, QLatin1String(SiteKey), QString()).trimmed();
    return settings;
}

std::optional<QString> AppSettings::siteUrlProblem(const QString& path) const
{
    if (siteUrl.isEmpty())
        return std::nullopt;
    const auto problem = siteAddressProblem(siteUrl);
    if (!problem)
        return std::nullopt;
    // Joined, not arg(): the path and the value are the user's text.
    return path + QStringLiteral(": [") + Section + QStringLiteral("] ") + QLatin1String(SiteKey) + QStringLiteral(": ")
        + *problem;
}

bool AppSettings::save(const QString& path, const AppSettings& settings)
{
    // The folder of the settings below the user's config folder may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    try {
        IniFile ini(path);
        // Each write replaces the whole file and throws on failure, so a failed first write leaves
        // the other two keys untouched.
        ini.writeString(Section, QStringLiteral("DefaultDir"), settings.defaultDir);
        ini.writeInteger(Section, QStringLiteral("FormTop"), settings.formTop);
        ini.writeInteger(Section, QStringLiteral("FormLeft"), settings.formLeft);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace sorvane
