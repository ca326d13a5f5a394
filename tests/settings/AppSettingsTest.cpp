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

void write(const QString& path, const QByteArray& bytes)
{
    // Makes missing parent folders first, since QFile creates the file but not its folder. The
    // file is flushed and closed when the helper returns, so a following load sees all bytes.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(AppSettingsLocation, BesideTheProgramWhenThereOrWritableElseTheUsersConfig)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // HOME points into the temporary folder so that the real user's settings play no part. With no
    // XDG_CONFIG_HOME, the fallback expected below is .config in that home.
    const EnvScope home("HOME", dir.filePath("home").toUtf8().constData());
    const EnvScope config("XDG_CONFIG_HOME", nullptr);
    const QString portable = dir.filePath("portable/sorvane.ini");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("portable")));
    const QString installed = dir.filePath("no-such-bin/sorvane.ini"); // a folder we cannot write into

    // A portable copy: the file, or a folder that takes one, beside the program.
    EXPECT_EQ(AppSettings::locate(portable), portable);
    write(portable, "[AppInfo]\r\n");
    EXPECT_EQ(AppSettings::locate(portable), portable);
    // Installed where the program's folder takes no file: the user's config folder.
    EXPECT_EQ(AppSettings::locate(installed), dir.filePath("home/.config/sorvane/sorvane.ini"));
    // The system's program folders never take a new settings file, even for
    // root, who may write there.
    for (const char* system : {"/usr/bin/sorvane.ini", "/usr/local/bin/sorvane.ini", "/bin/sorvane.ini"}) {
        // A settings file already present there on the test machine could change the answer, so
        // such a path is skipped.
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
    // Root passes over permission bits, so the read-only folder would prove nothing for that user.
    if (::geteuid() != 0) {
        // The file has to go first, because an existing one beside the program is used; what
        // remains is a folder that can be entered but takes no new file.
        ASSERT_TRUE(QFile::remove(portable));
        ASSERT_TRUE(QFile::setPermissions(dir.filePath("portable"), QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_EQ(AppSettings::locate(portable), dir.filePath("home/.config/sorvane/sorvane.ini"));
        // Gives the write bit back before QTemporaryDir removes the folder.
        QFile::setPermissions(dir.filePath("portable"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(AppSettingsLocation, SavingMakesTheConfigFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Neither cfg nor cfg/sorvane exists, so the save has to make both levels.
    const QString path = dir.filePath("cfg/sorvane/sorvane.ini");
    AppSettings settings;
    settings.defaultDir = "/srv/mirror";
    ASSERT_TRUE(AppSettings::save(path, settings));
    const auto back = AppSettings::load(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->defaultDir, "/srv/mirror");
}

// SiteURL in [AppInfo] names the site; a bad value is refused naming the file
// and the key, and a save of the window's keys leaves it as the user wrote it.
TEST(AppSettingsSite, SiteUrlIsReadCheckedAndKeptBySaves)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("sorvane.ini");
    // The url is expected for refused values too: load hands over the text as read, and
    // siteUrlProblem judges it in a separate step.
    struct Case {
        const char* line;
        const char* url;     // as read
        const char* problem; // a piece of the message, or nullptr when usable
    };
    // An empty value and a missing key both read as an empty URL, which is no problem.
    const std::vector<Case> cases = {
        {"SiteURL=https://mirror.example.org/samples/", "https://mirror.example.org/samples/", nullptr},
        {"siteurl = http://127.0.0.1:8751/ ", "http://127.0.0.1:8751/", nullptr}, // names fold case, blanks go
        {"SiteURL=\"http://127.0.0.1:8751/\"", "http://127.0.0.1:8751/", nullptr},
        {"SiteURL=", "", nullptr},
        {"", "", nullptr},
        {"SiteURL=http://127.0.0.1:8751", "http://127.0.0.1:8751", "must end in '/'"},
        {"SiteURL=ftp://127.0.0.1/", "ftp://127.0.0.1/", "http or https"},
        {"SiteURL=mirror.example.org/", "mirror.example.org/", "absolute URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        write(path, QByteArray("[AppInfo]\r\nDefaultDir=/srv/m\r\n") + c.line + "\r\n");
        const auto settings = AppSettings::load(path);
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->siteUrl, QString::fromUtf8(c.url));
        const auto problem = settings->siteUrlProblem(path);
        if (!c.problem) {
            // The message is built only when the check fails, which is when problem holds a value,
            // so the dereference is valid.
            EXPECT_FALSE(problem.has_value()) << problem->toStdString();
            continue;
        }
        ASSERT_TRUE(problem.has_value());
        // The path passed to siteUrlProblem opens the message, followed by section and key, so the
        // user can find the line to correct.
        EXPECT_TRUE(problem->startsWith(path + ": [AppInfo] SiteURL: ")) << problem->toStdString();
        EXPECT_TRUE(problem->contains(QString::fromUtf8(c.problem))) << problem->toStdString();
    }

    write(path, "[AppInfo]\r\nSiteURL=https://mirror.example.org/\r\nDefaultDir=/old\r\n");
    // siteUrl is left unset in this object, so the address found afterwards can only come from the
    // line already in the file.
    AppSettings settings;
    settings.defaultDir = "/new";
    ASSERT_TRUE(AppSettings::save(path, settings));
    const auto back = AppSettings::load(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->defaultDir, "/new");
    EXPECT_EQ(back->siteUrl, "https://mirror.example.org/");
}

TEST(AppSettingsFirstFolder, TheUsersDownloadsFolder)
{
    struct Case {
        const char* name;
        const char* userDirs; // nullptr: no user-dirs.dirs
        const char* want;     // below the home folder
    };
    // "<root>" stands for the temporary folder, whose name is known only at run time. A download
    // folder equal to the home folder counts as not named, so that case falls back to Downloads
    // like the cases with no entry or no file.
    const Case cases[] = {
        {"named below home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched/sorvane"},
        {"an absolute folder", "XDG_DOWNLOAD_DIR=\"<root>/elsewhere\"\n", "<root>/elsewhere/sorvane"},
        {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads/sorvane"},
        {"not named", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "Downloads/sorvane"},
        {"no file", nullptr, "Downloads/sorvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new home, so a user-dirs.dirs from an earlier case cannot reach the "no
        // file" case.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString homePath = dir.filePath("home");
        const EnvScope home("HOME", homePath.toUtf8().constData());
        const EnvScope config("XDG_CONFIG_HOME", nullptr);
        if (c.userDirs) {
            QByteArray text(c.userDirs);
            text.replace("<root>", dir.path().toUtf8());
            write(homePath + "/.config/user-dirs.dirs", text);
        }
        QString want = QString::fromUtf8(c.want);
        // "Fetched/sorvane" becomes a path below the home folder, while "<root>/elsewhere/sorvane"
        // has just its marker replaced and stays outside it.
        want = want.startsWith("<root>") ? want.replace("<root>", dir.path()) : homePath + "/" + want;
        EXPECT_EQ(AppSettings::defaultSaveFolder(), want);
    }
}

} // namespace
