// The run log: one time-stamped line per row, kept below its limit by rotation.

#include "download/RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

// A file that cannot be opened reads as no lines, so the isEmpty checks below also catch a log
// that is absent. Empty parts are dropped, so a final newline adds no extra entry.
QStringList Lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(RunLog, LinesForEachOutcome)
{
    RowOutcome fetched;
    fetched.entry = "Tarvo/zip/A.zip";
    fetched.result = RowResult::Fetched;
    fetched.bytes = 4096;
    RowOutcome current = fetched;
    current.result = RowResult::UpToDate;
    RowOutcome failed = fetched;
    failed.result = RowResult::Failed;
    // The CR and the LF each turn into a space, hence the two spaces in the expected text; a raw
    // break would spread one row over two log lines.
    failed.reason = "HTTP/1.1 404 Not Found\r\nsecond line";
    EXPECT_EQ(RunLog::lineFor(fetched), "fetched Tarvo/zip/A.zip 4096");
    EXPECT_EQ(RunLog::lineFor(current), "up-to-date Tarvo/zip/A.zip");
    EXPECT_EQ(RunLog::lineFor(failed), "failed Tarvo/zip/A.zip: HTTP/1.1 404 Not Found  second line");
}

TEST(RunLog, DefaultPathFollowsXdgStateHome)
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(RunLog::defaultPath(), "/srv/state/sorvane/mirror.log");
    // A relative value counts as unset: this case and the next expect the same path under the home
    // folder.
    qputenv("XDG_STATE_HOME", "relative/is/ignored");
    EXPECT_EQ(RunLog::defaultPath(), QDir::homePath() + "/.local/state/sorvane/mirror.log");
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(RunLog::defaultPath(), QDir::homePath() + "/.local/state/sorvane/mirror.log");
    qputenv("XDG_STATE_HOME", saved);
}

TEST(RunLog, RotatesBeforeTheLimitAndKeepsTheNewestLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state/sorvane/mirror.log");
    // Forty messages of 28 characters make 1120 even without their time stamps, so a limit of 400
    // forces at least two rotations.
    constexpr std::int64_t Limit = 400;
    RunLog log(path, Limit);
    for (int i = 0; i < 40; ++i) {
        // The number is padded to two digits because the checks below read it back with left(2).
        ASSERT_TRUE(log.append(QStringLiteral("fetched Tarvo/zip/%1.zip 100").arg(i, 2, 10, QLatin1Char('0'))));
        EXPECT_LT(QFileInfo(path).size(), Limit) << "after line " << i;
    }
    const QStringList current = Lines(path);
    const QStringList previous = Lines(path + ".1");
    ASSERT_FALSE(current.isEmpty());
    ASSERT_FALSE(previous.isEmpty());
    EXPECT_TRUE(current.back().endsWith("fetched Tarvo/zip/39.zip 100"));
    // The moved-aside part ends right where the current one begins.
    const int lastMoved = previous.back().section('/', 2, 2).left(2).toInt();
    // Split at slashes, field 2 of "... Tarvo/zip/07.zip 100" is "07.zip 100", which gives 7. This
    // holds only while the time stamp has no slash in it.
    const int firstKept = current.front().section('/', 2, 2).left(2).toInt();
    EXPECT_EQ(firstKept, lastMoved + 1);
    // Just one older part is kept, so a later rotation has to replace the ".1" file.
    EXPECT_FALSE(QFileInfo::exists(path + ".2"));
}

TEST(RunLog, AnUnwritableLogNeverStopsAnything)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("state"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    RunLog log(dir.filePath("state/sorvane/mirror.log"));
    // The failure comes back as false; an exception here would fail the test.
    EXPECT_FALSE(log.append("fetched x 1"));
}

} // namespace
} // namespace sorvane
