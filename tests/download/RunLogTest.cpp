// The run log: one time-stamped line per row, kept below its limit by rotation.

#include "download/RunEngine.h"
#include "download/RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

namespace sorvane {
namespace {

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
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
    failed.reason = "HTTP/1.1 404 Not Found\r\nsecond line";
    EXPECT_EQ(RunLog::lineFor(fetched), "fetched Tarvo/zip/A.zip 4096");
    EXPECT_EQ(RunLog::lineFor(current), "up-to-date Tarvo/zip/A.zip");
    EXPECT_EQ(RunLog::lineFor(failed), "failed Tarvo/zip/A.zip: HTTP/1.1 404 Not Found  second line");
    // A row a stop ended on its way did not fail.
    RowOutcome stopped = failed;
    stopped.reason = "cancelled";
    stopped.cause = RowFailureCause::of(RowFailure::Cancelled);
    EXPECT_EQ(RunLog::lineFor(stopped), "stopped Tarvo/zip/A.zip");
}

// The entry, URL and reason appear exactly as they are, with a "%" in them
// substituted into by nothing; control characters from a site are escaped.
// A run opens and closes its record: the program, version, site and folder,
// then the counts and the exit status, with what ended it early.
TEST(RunLog, StartAndEndLinesOfARun)
{
    EXPECT_EQ(RunLog::startLine("sorvane-mirror", "1.4.0", "http://127.0.0.1:8751/", "/srv/mirror\nforged"),
              "start sorvane-mirror 1.4.0 site http://127.0.0.1:8751/ folder /srv/mirror forged");
    RunResult done;
    done.total = 5;
    done.fetched = 3;
    done.fetchedBytes = 5120;
    done.upToDate = 1;
    done.failed = 1;
    EXPECT_EQ(RunLog::endLine(1, done), "end exit 1: fetched 3 (5120 bytes), up-to-date 1, failed 1");
    RunResult stopped = done;
    stopped.total = 9;
    stopped.cancelled = true;
    stopped.currentEntry = "Tarvo/zip/X.zip";
    EXPECT_EQ(RunLog::endLine(143, stopped, "interrupted by signal 15"),
              "end exit 143: fetched 3 (5120 bytes), up-to-date 1, failed 1, stopped at Tarvo/zip/X.zip, 4 not reached; "
              "interrupted by signal 15");
    EXPECT_EQ(RunLog::endLine(3, RunResult {}, "the site could not be reached"),
              "end exit 3: fetched 0 (0 bytes), up-to-date 0, failed 0; the site could not be reached");
}

// Every line carries the run's tag, the program and its process id, so two
// runs writing into one log at once can be told apart.
TEST(RunLog, EveryLineCarriesTheRunsTag)
{
    const QString tag = RunLog::runTag();
    EXPECT_EQ(tag, QStringLiteral("download_tests[%1]").arg(::getpid()));
    QTemporaryDir dir;
    {
        RunLog log(dir.filePath("mirror.log"));
        ASSERT_TRUE(log.append("start x"));
        ASSERT_TRUE(log.append("fetched a 1"));
    }
    const QStringList lines = linesOf(dir.filePath("mirror.log"));
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines)
        EXPECT_EQ(line.section(' ', 1, 1), tag) << line.toStdString();
    EXPECT_TRUE(lines[1].endsWith(" " + tag + " fetched a 1")) << lines[1].toStdString();
}

TEST(RunLog, LinesShowTheEntryExactlyAndEscapeControlCharacters)
{
    struct Case {
        const char* name;
        RowResult result;
        QString entry;
        QString reason;
        QString line;
    };
    const std::vector<Case> cases = {
        {"percent-encoded dot", RowResult::Fetched, "Tarvo/zip/A%2e%2eB.zip", "", "fetched Tarvo/zip/A%2e%2eB.zip 4096"},
        {"placeholders", RowResult::Fetched, "Tarvo/zip/%1%2%3.zip", "", "fetched Tarvo/zip/%1%2%3.zip 4096"},
        {"placeholders, current", RowResult::UpToDate, "Tarvo/zip/%1.zip", "", "up-to-date Tarvo/zip/%1.zip"},
        {"placeholders in entry and reason", RowResult::Failed, "Tarvo/zip/%2.zip", "HTTP/1.1 404 %1 Not Found",
         "failed Tarvo/zip/%2.zip: HTTP/1.1 404 %1 Not Found"},
        {"a forged line", RowResult::Fetched, "Tarvo/zip/A.zip 1\nfetched Tarvo\\zip\\FORGED.zip 999", "",
         "fetched Tarvo/zip/A.zip 1\\x0afetched Tarvo\\zip\\FORGED.zip 999 4096"},
        {"terminal commands", RowResult::UpToDate, "Tarvo/zip/\x1b]0;owned\x07\x1b[2J.zip", "",
         "up-to-date Tarvo/zip/\\x1b]0;owned\\x07\\x1b[2J.zip"},
        {"controls in the reason", RowResult::Failed, "Tarvo/zip/A.zip", "bad\x1b[2J" "\u0085reason\r\nmore",
         "failed Tarvo/zip/A.zip: bad\\x1b[2J\\x85reason  more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowOutcome row;
        row.entry = c.entry;
        row.result = c.result;
        row.bytes = 4096;
        row.reason = c.reason;
        row.retries = {{1, 3, c.reason.isEmpty() ? QStringLiteral("HTTP/1.1 503 %1") : c.reason,
                        std::chrono::milliseconds(1000)}};
        const QString line = RunLog::lineFor(row);
        EXPECT_EQ(line, c.line);
        EXPECT_FALSE(line.contains(QRegularExpression("[\\x00-\\x1f\\x7f-\\x9f]"))) << line.toStdString();
        // The entry stands in the line escaped, and whole.
        QString escaped = c.entry;
        escaped.replace('\n', "\\x0a").replace(QChar(0x1b), "\\x1b").replace('\a', "\\x07");
        EXPECT_TRUE(line.contains(" " + escaped)) << line.toStdString();
        const QStringList retries = RunLog::retryLinesFor(row);
        ASSERT_EQ(retries.size(), 1);
        EXPECT_TRUE(retries[0].startsWith("retry " + escaped + ": ")) << retries[0].toStdString();
        EXPECT_TRUE(retries[0].endsWith(" (try 1 of 3, again in 1 s)")) << retries[0].toStdString();
        EXPECT_FALSE(retries[0].contains(QRegularExpression("[\\x00-\\x1f\\x7f-\\x9f]")));
    }
}

// Whatever line it is given, the file gets one line per append, controls escaped.
TEST(RunLog, AppendedLinesKeepTheirControlCharactersEscaped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mirror.log");
    {
        RunLog log(path);
        ASSERT_TRUE(log.append("fetched A.zip 1\nfetched FORGED.zip 999\x1b[2J"));
        ASSERT_TRUE(log.append("up-to-date %1.zip"));
    }
    const QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" fetched A.zip 1\\x0afetched FORGED.zip 999\\x1b[2J")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" up-to-date %1.zip")) << lines[1].toStdString();
}

TEST(RunLog, DefaultPathFollowsXdgStateHome)
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(RunLog::defaultPath(), "/srv/state/sorvane/mirror.log");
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
    constexpr std::int64_t Limit = 400;
    RunLog log(path, Limit);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(log.append(QStringLiteral("fetched Tarvo/zip/%1.zip 100").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(log.flush());
        EXPECT_LT(QFileInfo(path).size(), Limit) << "after line " << i;
    }
    const QStringList current = linesOf(path);
    const QStringList previous = linesOf(path + ".1");
    ASSERT_FALSE(current.isEmpty());
    ASSERT_FALSE(previous.isEmpty());
    EXPECT_TRUE(current.back().endsWith("fetched Tarvo/zip/39.zip 100"));
    // The moved-aside part ends right where the current one begins.
    const int lastMoved = previous.back().section('/', 2, 2).left(2).toInt();
    const int firstKept = current.front().section('/', 2, 2).left(2).toInt();
    EXPECT_EQ(firstKept, lastMoved + 1);
    EXPECT_FALSE(QFileInfo::exists(path + ".2"));
}

TEST(RunLog, AnUnwritableLogNeverStopsAnything)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("state"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    RunLog log(dir.filePath("state/sorvane/mirror.log"));
    EXPECT_FALSE(log.append("fetched x 1"));
}

// A batch of lines larger than the room left is split where the limit falls.
TEST(RunLog, ABatchRotatesWhereTheLimitFalls)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mirror.log");
    constexpr std::int64_t Limit = 600; // 12 lines of about 80 bytes: two files, neither of them all
    {
        RunLog log(path, Limit);
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(log.append(QStringLiteral("fetched Tarvo/zip/%1.zip 100").arg(i, 2, 10, QLatin1Char('0'))));
    } // written when the log goes
    const QStringList current = linesOf(path);
    const QStringList previous = linesOf(path + ".1");
    EXPECT_LT(QFileInfo(path).size(), Limit);
    EXPECT_LT(QFileInfo(path + ".1").size(), Limit);
    ASSERT_FALSE(previous.isEmpty());
    EXPECT_EQ(previous.size() + current.size(), 12);
    EXPECT_TRUE(previous.front().endsWith("fetched Tarvo/zip/00.zip 100"));
    EXPECT_TRUE(current.back().endsWith("fetched Tarvo/zip/11.zip 100"));
}

// Lines are written in batches; two programs can share the log, and one that
// is moved aside or removed under a running program is started again.
TEST(RunLog, BatchesSharedLogsAndALogMovedAside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state/mirror.log");
    RunLog window(path);
    RunLog mirror(path);
    ASSERT_TRUE(window.append("fetched a 1"));
    EXPECT_TRUE(linesOf(path).isEmpty()) << "a single line waits for its batch";
    ASSERT_TRUE(mirror.append("fetched b 2"));
    ASSERT_TRUE(mirror.flush());
    ASSERT_TRUE(window.flush());
    QStringList lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" fetched b 2"));
    EXPECT_TRUE(lines[1].endsWith(" fetched a 1"));

    struct Case {
        const char* name;
        std::function<void()> disturb;
    };
    const std::vector<Case> cases = {
        {"moved aside", [&] { ASSERT_TRUE(QFile::rename(path, path + ".old")); }},
        {"removed", [&] { ASSERT_TRUE(QFile::remove(path)); }},
        {"folder removed", [&] { ASSERT_TRUE(QDir(dir.filePath("state")).removeRecursively()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.disturb();
        ASSERT_TRUE(window.append("up-to-date c"));
        ASSERT_TRUE(window.flush());
        lines = linesOf(path);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].endsWith(" up-to-date c"));
    }

    // A batch whose first line is a second old goes out with the next line.
    ASSERT_TRUE(window.append("fetched d 4"));
    QThread::msleep(1100);
    ASSERT_TRUE(window.append("fetched e 5"));
    lines = linesOf(path);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(" fetched e 5"));
}

// The time stamp is local time with its offset, as ISO 8601 writes it.
TEST(RunLog, TimeStampsCarryTheLocalOffset)
{
    const QByteArray savedZone = qgetenv("TZ");
    struct Case {
        const char* zone; // POSIX form: needs no zone files
        const char* offset;
    };
    for (const Case& c : {Case {"JST-9", "+09:00"}, Case {"NST+3:30", "-03:30"}, Case {"UTC0", "Z"}}) {
        SCOPED_TRACE(c.zone);
        qputenv("TZ", c.zone);
        ::tzset();
        QTemporaryDir dir;
        {
            RunLog log(dir.filePath("mirror.log"));
            ASSERT_TRUE(log.append("fetched x 1"));
        }
        const QStringList lines = linesOf(dir.filePath("mirror.log"));
        ASSERT_EQ(lines.size(), 1);
        const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")
                                       + QRegularExpression::escape(QString::fromLatin1(c.offset))
                                       + QRegularExpression::escape(" " + RunLog::runTag()) + " fetched x 1$");
        EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    }
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    ::tzset();
}

// The log tells each try that was tried again, before the row's own line.
TEST(RunLogRetries, OneLinePerTriedTry)
{
    RowOutcome row;
    row.entry = "Tarvo/zip/R.zip";
    row.result = RowResult::Fetched;
    row.bytes = 5;
    row.retries = {{1, 3, "HTTP/1.1 503 Service Unavailable", std::chrono::milliseconds(1000)},
                   {2, 3, "Recv failure:\nConnection reset by peer", std::chrono::milliseconds(2500)}};
    EXPECT_EQ(RunLog::retryLinesFor(row),
              QStringList({"retry Tarvo/zip/R.zip: HTTP/1.1 503 Service Unavailable (try 1 of 3, again in 1 s)",
                           "retry Tarvo/zip/R.zip: Recv failure: Connection reset by peer (try 2 of 3, again in 2.5 s)"}));
}

} // namespace
} // namespace sorvane
