// sorvane-mirror as a person runs it every day: a copy of the program in a
// folder of its own (as an install puts it) with the settings file beside it,
// the README's schedule line under cron's bare environment, the short options
// of other tools, a JSON stream that always ends in a summary, a log that
// tells runs apart, a bounded wait for a held folder, the minimum speed, and
// its words in the user's language.

#include "catalogue/SiteLayout.h"
#include "core/UniqueFd.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

using sorvane::SiteLayout;
using sorvane::UniqueFd;
using sorvane::test::BaseInstant;
using sorvane::test::httpDate;
using sorvane::test::readLines;
using sorvane::test::ScriptedServer;
using sorvane::test::writeFile;

namespace {

struct Outcome {
    int exitCode = -1;
    QStringList out;
    QString err;
};

Outcome start(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Outcome outcome;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        ADD_FAILURE() << program.toStdString() << " did not start or end";
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    outcome.exitCode = process.exitCode();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// A loopback port that refuses every connection: bound, never listening.
quint16 refusingPortOf(UniqueFd& socket)
{
    socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

class DailyUseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        home = tmp.filePath("home");
        bin = home + "/.local/bin";
        save = home + "/mirror";
        ASSERT_TRUE(QDir().mkpath(bin));
        // A copy, not a link: the program finds its settings beside its own file.
        ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANE_MIRROR_EXE), bin + "/sorvane-mirror"));
        settings = bin + "/sorvane.ini";
        for (const auto& page : SiteLayout::indexPages())
            server.route("GET", (QLatin1Char('/') + page.path).toStdString(),
                         ScriptedServer::ok("<html><body></body></html>", "text/html"));
        // The section pages' lead archives, and the fixed ones.
        const QStringList leads = {"Tarvo/zip/Quellin.zip", "Tarvo/zip/imgkit.zip", "Tarvo/zip/R000_Flexpane.zip"};
        for (const QString& entry : leads + SiteLayout::fixedEntries()) {
            const std::string target = "/" + QString(entry).replace('\\', '/').toStdString();
            const auto answer = ScriptedServer::ok("archive", "application/zip", httpDate(BaseInstant));
            server.route("HEAD", target, answer);
            server.route("GET", target, answer);
        }
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_STATE_HOME", home + "/.local/state");
        env.remove("XDG_CONFIG_HOME");
        env.insert("LANG", "C.UTF-8");
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
    }

    Outcome mirror(const QStringList& args) { return start(bin + "/sorvane-mirror", args, env); }
    QStringList log() const { return readLines(home + "/.local/state/sorvane/mirror.log"); }
    // The settings file as a user writes it by hand.
    void writeSettings(const QString& siteLine)
    {
        writeFile(settings, ("[AppInfo]\nDefaultDir=" + save + "\n" + siteLine + "\n").toUtf8());
    }

    QTemporaryDir tmp;
    QString home, bin, save, settings;
    ScriptedServer server;
    QString base = QString::fromStdString(server.baseUrl());
    QProcessEnvironment env;
};

// SiteURL of the settings file names the site; --site wins over it; a bad
// value is refused naming the file and the key, before anything is asked.
TEST_F(DailyUseTest, TheSiteComesFromTheSettingsUnlessSiteIsGiven)
{
    UniqueFd refusing;
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(refusingPortOf(refusing));

    writeSettings("SiteURL=" + base);
    const Outcome fromSettings = mirror({"--quiet"});
    EXPECT_EQ(fromSettings.exitCode, 0) << fromSettings.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(save + "/" + QString(SiteLayout::fixedEntries().front()).replace('\\', '/')));
    EXPECT_TRUE(log().value(0).endsWith(" start sorvane-mirror " SORVANE_VERSION " site " + base + " folder " + save))
        << log().join('\n').toStdString();

    writeSettings("SiteURL=" + refused);
    const Outcome siteWins = mirror({"--quiet", "--site", base});
    EXPECT_EQ(siteWins.exitCode, 0) << siteWins.err.toStdString();
    const Outcome settingsSite = mirror({"--quiet", "--tries", "1"});
    EXPECT_EQ(settingsSite.exitCode, 3);
    EXPECT_TRUE(settingsSite.err.contains("the site " + refused + " could not be reached")) << settingsSite.err.toStdString();

    for (const char* bad : {"SiteURL=http://127.0.0.1:8751", "SiteURL=ftp://127.0.0.1/", "SiteURL=nowhere/"}) {
        SCOPED_TRACE(bad);
        writeSettings(QString::fromLatin1(bad));
        const std::size_t asked = server.requestCount();
        const Outcome outcome = mirror({"--quiet", "--json"});
        EXPECT_EQ(server.requestCount(), asked) << "a refused setting asked the site";
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE(outcome.err.startsWith("sorvane-mirror: " + settings + ": [AppInfo] SiteURL: ")) << outcome.err.toStdString();
        ASSERT_EQ(outcome.out.size(), 1);
        const QJsonObject summary = QJsonDocument::fromJson(outcome.out[0].toUtf8()).object();
        EXPECT_EQ(summary.value("type"), "summary");
        EXPECT_TRUE(summary.value("error").toString().contains("SiteURL")) << outcome.out[0].toStdString();
        // --site wins over a bad setting too.
        EXPECT_EQ(mirror({"--quiet", "--site", base}).exitCode, 0);
    }
}

// The README's crontab line, unchanged, under cron's environment (PATH
// /usr/bin:/bin, nothing else of the session): the program installed below
// ~/.local/bin is found, the settings name the site, and the run mirrors.
TEST_F(DailyUseTest, TheReadmeCrontabLineRunsUnderCron)
{
    QString line;
    for (const QString& readme : readLines(QStringLiteral(SORVANE_SOURCE_DIR "/README.md"))) {
        if (readme.startsWith("15 3 * * * "))
            line = readme;
    }
    ASSERT_FALSE(line.isEmpty()) << "no crontab line in the README";
    EXPECT_FALSE(line.contains("/usr/local/bin/sorvane-mirror")) << "a path that a package install lacks";
    const QString command = line.mid(QStringLiteral("15 3 * * * ").size());
    writeSettings("SiteURL=" + base);

    QProcessEnvironment cron;
    cron.insert("HOME", home);
    cron.insert("PATH", "/usr/bin:/bin");
    cron.insert("SHELL", "/bin/sh");
    cron.insert("LOGNAME", "me");
    const Outcome outcome = start("/bin/sh", {"-c", command}, cron);
    EXPECT_EQ(outcome.exitCode, 0) << readLines(home + "/mirror.log").join('\n').toStdString();
    for (const QString& entry : SiteLayout::fixedEntries())
        EXPECT_TRUE(QFileInfo::exists(save + "/" + QString(entry).replace('\\', '/'))) << entry.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home + "/mirror.log"));
}

// Short options as other tools take them: attached values and bundles.
TEST_F(DailyUseTest, ShortOptionsBundleAndTakeTheirValueAttached)
{
    writeSettings("SiteURL=" + base);
    struct Case {
        QStringList args;
        int exitCode;
        const char* inErr; // "" for nothing
    };
    const std::vector<Case> cases = {
        {{"-qj2"}, 0, ""},
        {{"-j2", "-q"}, 0, ""},
        {{"-qn"}, 0, ""},
        {{"-nq", "-j", "1"}, 0, ""},
        {{"-qx"}, 2, "unknown option '-x' in '-qx'"},
        {{"-j0"}, 2, "--jobs takes a number from 1 to 128, got '0'"},
        {{"-j", "-3"}, 2, "--jobs takes a number from 1 to 128, got '-3'"},
        {{"-qj"}, 2, "-j needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome outcome = mirror(c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        if (*c.inErr)
            EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.inErr))) << outcome.err.toStdString();
        else
            EXPECT_TRUE(outcome.err.isEmpty()) << outcome.err.toStdString();
        if (c.exitCode == 0) {
            EXPECT_TRUE(outcome.out.isEmpty()) << "-q did not count: " << outcome.out.join('\n').toStdString();
        }
    }
    // -n made it a dry run: nothing went to the log for it.
    const Outcome help = mirror({"-hV"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.value(0).startsWith("Usage: sorvane-mirror")) << help.out.join('\n').toStdString();
}

// --json ends with one summary object however the run ends, with an error
// member when it could not start or reach the site; every line parses. The
// log has a start and an end line for every run that writes, whatever its status.
TEST_F(DailyUseTest, JsonEndsWithASummaryAndTheLogWithAnEndLine)
{
    UniqueFd refusing;
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(refusingPortOf(refusing));
    writeSettings("");
    ASSERT_TRUE(QDir().mkpath(save + "/held"));
    const QByteArray heldFolder = QFile::encodeName(save + "/held");
    const UniqueFd held(::open(heldFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        const char* error; // a piece of the summary's error; nullptr: null
        const char* end;   // the log's end line begins so; nullptr: no record
    };
    const std::vector<Case> cases = {
        {"done", {"--site", base, "--to", save}, 0, nullptr, "end exit 0: fetched "},
        {"unreachable", {"--site", refused, "--to", save, "--tries", "1"}, 3, "could not be reached",
         "end exit 3: fetched 0 (0 bytes), up-to-date 0, failed 0; the site "},
        {"held folder", {"--site", base, "--to", save + "/held"}, 4, "is being mirrored by another run",
         "end exit 4: fetched 0 (0 bytes), up-to-date 0, failed 0; the save folder"},
        {"usage", {"--site", base, "--jobs", "199"}, 2, "--jobs takes a number", nullptr},
        {"unusable folder", {"--site", base, "--to", settings + "/sub"}, 2, "cannot be", "end exit 2: "},
        {"dry run unreachable", {"--site", refused, "--to", save, "--tries", "1", "-n"}, 3, "could not be reached", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(home + "/.local/state/sorvane/mirror.log");
        const Outcome outcome = mirror(c.args + QStringList {"--json"});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        ASSERT_FALSE(outcome.out.isEmpty());
        for (const QString& line : outcome.out) {
            QJsonParseError error {};
            QJsonDocument::fromJson(line.toUtf8(), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        }
        const QJsonObject summary = QJsonDocument::fromJson(outcome.out.last().toUtf8()).object();
        EXPECT_EQ(summary.value("type"), "summary") << outcome.out.last().toStdString();
        EXPECT_EQ(std::count_if(outcome.out.begin(), outcome.out.end(), [](const QString& l) { return l.contains("\"summary\""); }), 1);
        if (c.error)
            EXPECT_TRUE(summary.value("error").toString().contains(QString::fromUtf8(c.error))) << outcome.out.last().toStdString();
        else
            EXPECT_TRUE(summary.value("error").isNull()) << outcome.out.last().toStdString();

        const QStringList lines = log();
        if (!c.end) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
            continue;
        }
        ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
        const QString tag = lines.front().section(' ', 1, 1);
        EXPECT_TRUE(lines.front().section(' ', 2).startsWith("start sorvane-mirror " SORVANE_VERSION " site "))
            << lines.front().toStdString();
        EXPECT_TRUE(lines.back().section(' ', 2).startsWith(QString::fromUtf8(c.end))) << lines.back().toStdString();
        for (const QString& line : lines)
            EXPECT_EQ(line.section(' ', 1, 1), tag) << line.toStdString();
        if (c.exitCode == 3) { // each page that could not be read has its line
            EXPECT_EQ(lines.filter(" failed page " + refused).size(), 4) << lines.join('\n').toStdString();
        }
    }
}

// --wait=SECONDS waits at most that long, then exits 4; the waiting run says
// once, also with --quiet, whom it waits for, on standard error and in the log.
TEST_F(DailyUseTest, ABoundedWaitNamesTheHolderAndEndsWithFour)
{
    writeSettings("SiteURL=" + base);
    ASSERT_TRUE(QDir().mkpath(save));
    // This test's process holds the folder, as another run would.
    const QByteArray folder = QFile::encodeName(save);
    std::optional<UniqueFd> held(UniqueFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    ASSERT_EQ(::flock(held->get(), LOCK_EX | LOCK_NB), 0);

    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = mirror({"--quiet", "--wait=1"});
    const auto waited = std::chrono::steady_clock::now() - started;
    held.reset();
    EXPECT_EQ(outcome.exitCode, 4);
    EXPECT_GE(waited, std::chrono::seconds(1));
    const QString waiting = "sorvane-mirror: the save folder '" + save
        + "' is being mirrored by another run; waiting for it to end, at most 1 s (held by process "
        + QString::number(::getpid()) + " (";
    EXPECT_TRUE(outcome.err.startsWith(waiting)) << outcome.err.toStdString();
    EXPECT_EQ(outcome.err.count("waiting"), 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("is still being mirrored by another run after 1 s")) << outcome.err.toStdString();
    const QStringList lines = log();
    EXPECT_EQ(lines.filter(" wait the save folder '" + save + "' is being mirrored").size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.value(lines.size() - 1).contains(" end exit 4: ")) << lines.join('\n').toStdString();

    // The folder free again: --wait=1 runs at once.
    EXPECT_EQ(mirror({"--quiet", "--wait=1"}).exitCode, 0);
}

// --min-speed names the minimum speed; 0 turns it off. A body at 50 bytes a
// second fails under a minimum of 400 and passes with none.
TEST_F(DailyUseTest, MinimumSpeedIsAnOption)
{
    writeSettings("SiteURL=" + base);
    const QString entry = QString(SiteLayout::fixedEntries().front()).replace('\\', '/');
    ScriptedServer::Answer crawling = ScriptedServer::ok(std::string(150, 'c'), "application/zip", httpDate(BaseInstant));
    crawling.blockSize = 10;
    crawling.delayMsPerBlock = 200; // 50 bytes/s: 3 s
    server.route("HEAD", "/" + entry.toStdString(), crawling);
    server.route("GET", "/" + entry.toStdString(), crawling);
    env.insert("SORVANE_HTTP_MIN_SPEED_WINDOW_MS", "1000");
    const Outcome slow = mirror({"--quiet", "--tries", "1", "--min-speed", "400"});
    EXPECT_EQ(slow.exitCode, 1) << slow.err.toStdString();
    EXPECT_TRUE(slow.out.join('\n').contains("less than 400 bytes/s received over 1 s")) << slow.out.join('\n').toStdString();
    env.insert("SORVANE_HTTP_MIN_SPEED", "400");
    const Outcome off = mirror({"--quiet", "--tries", "1", "--min-speed=0"});
    EXPECT_EQ(off.exitCode, 0) << off.out.join('\n').toStdString();
    const Outcome bad = mirror({"--min-speed", "fast"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--min-speed")) << bad.err.toStdString();
}

// The platform's path messages, Japanese as the window shows them, are English
// in the command unless the user's language is Japanese.
TEST_F(DailyUseTest, ReasonsInTheUsersLanguage)
{
    writeSettings("SiteURL=" + base);
    // A file where the archives' folder should be: no such path below it.
    const QString entry = QString(SiteLayout::fixedEntries().front()).replace('\\', '/');
    const QString folder = save + "/" + entry.section('/', 0, 0);
    ASSERT_TRUE(QDir().mkpath(save));
    writeFile(folder, "not a folder");
    struct Case {
        const char* lang;
        const char* reason;
    };
    for (const Case& c : {Case {"C.UTF-8", "the path was not found"}, Case {"en_US.UTF-8", "the path was not found"},
                          Case {"ja_JP.UTF-8", "指定されたパスが見つかりません"}}) {
        SCOPED_TRACE(c.lang);
        env.insert("LANG", c.lang);
        const Outcome outcome = mirror({"--quiet", "--jobs", "1"});
        EXPECT_EQ(outcome.exitCode, 1);
        const QString failed = outcome.out.filter("failed " + SiteLayout::fixedEntries().front()).value(0);
        EXPECT_TRUE(failed.contains(QString::fromUtf8(c.reason))) << outcome.out.join('\n').toStdString();
        if (QString::fromLatin1(c.lang).startsWith("ja"))
            continue;
        for (const QString& line : outcome.out)
            EXPECT_FALSE(line.contains(QRegularExpression("[\\x{3040}-\\x{30ff}\\x{4e00}-\\x{9fff}]"))) << line.toStdString();
    }
}

// A link whose name holds bidirectional controls (a right-to-left override
// turns the rest of a name around on screen: "evil\u202epiz.exe" shows as
// "evilexe.zip"; an isolate, a mark) reaches no stream raw: standard output,
// standard error, the log and the JSON all show them escaped, and the row is
// still asked for.
TEST_F(DailyUseTest, BidirectionalControlsFromLinksAreEscapedEverywhere)
{
    writeSettings("SiteURL=" + base);
    for (const auto& page : SiteLayout::indexPages()) {
        if (page.kind != sorvane::PageKind::SectionIndex || !page.path.contains("prelna"))
            continue;
        server.route("GET", (QLatin1Char('/') + page.path).toStdString(),
                     ScriptedServer::ok("<html><body><a href=\"014_evil&#x202E;piz.exe&#x2067;&#x200F;.htm\">x</a></body></html>",
                                        "text/html"));
    }
    const QString escaped = "Tarvo\\zip\\014_evil\\u202epiz.exe\\u2067\\u200f.zip";
    const Outcome lines = mirror({"--jobs", "1", "--tries", "1"});
    const Outcome json = mirror({"--jobs", "1", "--tries", "1", "--json"});
    const Outcome listed = mirror({"--list"});
    EXPECT_TRUE(lines.out.filter(QRegularExpression("^failed " + QRegularExpression::escape(escaped) + ": ")).size() == 1)
        << lines.out.join('\n').toStdString();
    EXPECT_TRUE(listed.out.contains(escaped)) << listed.out.join('\n').toStdString();
    EXPECT_TRUE(log().filter(" failed " + escaped + ": ").size() == 2) << log().join('\n').toStdString();
    const QJsonObject row = QJsonDocument::fromJson(json.out.filter("evil").value(0).toUtf8()).object();
    EXPECT_EQ(row.value("entry").toString(), QString::fromUtf16(u"Tarvo\\zip\\014_evil\u202epiz.exe\u2067\u200f.zip"));
    const QRegularExpression bidi(QString::fromUtf16(u"[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]"));
    const QStringList everything = lines.out + lines.err.split('\n') + json.out + json.err.split('\n') + listed.out + log();
    for (const QString& line : everything)
        EXPECT_FALSE(line.contains(bidi)) << line.toStdString();
}

} // namespace
