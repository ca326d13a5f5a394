// Where the settings live and which save folder a first start shows.
#include "settings/AppSettings.h"
#include "support/EnvScope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using sorvane::AppSettings;
using sorvane::test::EnvScope;

void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(AppSettingsLocation, BesideTheProgramWhenThereOrWritableElseTheUsersConfig)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const EnvScope home("HOME", dir.filePath("home").toUtf8().constData());
    const EnvScope config("XDG_CONFIG_HOME", nullptr);
    const QString portable = dir.filePath("portable/sorvane.ini");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("portable")));
    const QString installed = dir.filePath("no-such-bin/sorvane.ini"); // a folder we cannot write into

    // A portable copy: the file, or a folder that takes one, beside the program.
    EXPECT_EQ(AppSettings::locate(portable), portable);
    Write(portable, "[AppInfo]\r\n");
    EXPECT_EQ(AppSettings::locate(portable), portable);
    // Installed where the program's folder takes no file: the user's config folder.
    EXPECT_EQ(AppSettings::locate(installed), dir.filePath("home/.config/sorvane/sorvane.ini"));
    // The system's program folders never take a new settings file, even for
    // root, who may write there.
    for (const char* system : {"/usr/bin/sorvane.ini", "/usr/local/bin/sorvane.ini", "/bin/sorvane.ini"}) {
        if (!QFileInfo::exists(QString::fromLatin1(system))) {
            EXPECT_EQ(AppSettings::locate(QString::fromLatin1(system)), dir.filePath("home/.config/sorvane/sorvane.ini"))
                << system;
        }
    }
    {
        const EnvScope xdg("XDG_CONFIG_HOME", dir.filePath("cfg").toUtf8().constData());
        EXPECT_EQ(AppSettings::locate(installed), dir.filePath("cfg/sorvane/sorvane.ini"));
    }
    {
        const EnvScope relative("XDG_CONFIG_HOME", "relative/cfg"); // not absolute: not used
        EXPECT_EQ(AppSettings::locate(installed), dir.filePath("home/.config/sorvane/sorvane.ini"));
    }
    if (::geteuid() != 0) {
        ASSERT_TRUE(QFile::remove(portable));
        ASSERT_TRUE(QFile::setPermissions(dir.filePath("portable"), QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_EQ(AppSettings::locate(portable), dir.filePath("home/.config/sorvane/sorvane.ini"));
        QFile::setPermissions(dir.filePath("portable"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(AppSettingsLocation, SavingMakesTheConfigFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("cfg/sorvane/sorvane.ini");
    AppSettings settings;
    settings.defaultDir = "/srv/mirror";
    ASSERT_TRUE(AppSettings::save(path, settings));
    const auto back = AppSettings::load(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->defaultDir, "/srv/mirror");
}

TEST(AppSettingsFirstFolder, TheUsersDownloadsFolder)
{
    struct Case {
        const char* name;
        const char* userDirs; // nullptr: no user-dirs.dirs
        const char* want;     // below the home folder
    };
    const Case cases[] = {
        {"named below home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched/sorvane"},
        {"an absolute folder", "XDG_DOWNLOAD_DIR=\"<root>/elsewhere\"\n", "<root>/elsewhere/sorvane"},
        {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads/sorvane"},
        {"not named", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "Downloads/sorvane"},
        {"no file", nullptr, "Downloads/sorvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString homePath = dir.filePath("home");
        const EnvScope home("HOME", homePath.toUtf8().constData());
        const EnvScope config("XDG_CONFIG_HOME", nullptr);
        if (c.userDirs) {
            QByteArray text(c.userDirs);
            text.replace("<root>", dir.path().toUtf8());
            Write(homePath + "/.config/user-dirs.dirs", text);
        }
        QString want = QString::fromUtf8(c.want);
        want = want.startsWith("<root>") ? want.replace("<root>", dir.path()) : homePath + "/" + want;
        EXPECT_EQ(AppSettings::defaultSaveFolder(), want);
    }
}

} // namespace
