// The window program's own command line: help and version answer on standard
// output without opening a window; anything unknown is refused.

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    const char* outStart; // standard output begins so ("" for none)
    const char* errPiece; // standard error holds this ("" for nothing)
};

TEST(WindowCommandLine, HelpVersionAndRefusedOptions)
{
    const std::vector<Case> cases = {
        {"help", {"--help"}, 0, "Usage: sorvane ", ""},
        {"version", {"--version"}, 0, "sorvane " SORVANE_VERSION, ""},
        {"short version", {"-V"}, 0, "sorvane " SORVANE_VERSION, ""},
        {"short help", {"-h"}, 0, "Usage: sorvane ", ""},
        {"unknown option", {"--bogus"}, 2, "", "unknown option '--bogus'"},
        {"site with ftp", {"--site", "ftp://127.0.0.1/"}, 2, "", "ftp://127.0.0.1/"},
        {"site without a trailing slash", {"--site", "http://127.0.0.1/sub"}, 2, "", "must end in '/'"},
        {"site without a value", {"--site"}, 2, "", "--site needs a URL"},
        {"site on port 0", {"--site", "http://127.0.0.1:0/"}, 2, "", "port 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        // No display at all: these answers must not need one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SORVANE_WINDOW_EXE), c.args);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        if (*c.outStart) {
            EXPECT_TRUE(out.startsWith(QString::fromUtf8(c.outStart))) << out.toStdString();
        } else {
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        }
        // The help lists both spellings of what it answers.
        if (out.startsWith("Usage: ")) {
            EXPECT_TRUE(out.contains("-h, --help")) << out.toStdString();
            EXPECT_TRUE(out.contains("-V, --version")) << out.toStdString();
            EXPECT_TRUE(out.contains("SiteURL")) << out.toStdString();
        }
        if (*c.errPiece)
            EXPECT_TRUE(err.contains(QString::fromUtf8(c.errPiece))) << err.toStdString();
        else
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
}

} // namespace
