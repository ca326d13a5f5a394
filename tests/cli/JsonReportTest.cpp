// One JSON object a row and one for the run: every field present and the
// entry exactly as the catalogue has it.
#include "cli/JsonReport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>

using sorvane::RowOutcome;
using sorvane::RowResult;
using sorvane::RunResult;
namespace JsonReport = sorvane::JsonReport;

namespace {

// The raw bytes are checked before they are parsed, because parsing turns escapes back into
// characters and would hide a control that was written unescaped.
TEST(JsonReportTest, ARowIsOneObjectWithEveryFieldAndItsEntryExactly)
{
    RowOutcome fetched;
    fetched.row = 2;
    fetched.entry = QStringLiteral("Tarvo\\zip\\A\u009b2J.zip"); // a C1 control, which a terminal may obey
    fetched.url = QStringLiteral("http://127.0.0.1:1/Tarvo/zip/A.zip");
    // The backslashes here come out as forward slashes in the row's "path", whereas "entry" keeps
    // its own.
    fetched.localPath = QStringLiteral("/tmp/m\\Tarvo\\zip\\A.zip");
    fetched.result = RowResult::Fetched;
    fetched.bytes = 1234;
    // 1714521600 seconds after the epoch is midnight UTC on 1 May 2024, the server_date expected
    // below.
    fetched.serverDate = std::chrono::sys_seconds(std::chrono::seconds(1714521600));
    // Result, local path, size and date are left at their defaults, which must read as a failed
    // row with a null path, 0 bytes and a null date.
    RowOutcome failed;
    failed.entry = QStringLiteral("Tarvo/zip/B.zip");
    failed.url = QStringLiteral("http://127.0.0.1:1/Tarvo/zip/B.zip");
    failed.reason = QStringLiteral("HTTP/1.1 404 Not Found");

    struct Case {
        const char* name;
        RowOutcome outcome;
        JsonReport::Mode mode;
        QJsonObject want;
    };
    // An explicit null differs from an absent key when objects are compared, so a field that was
    // dropped instead of written as null fails the test.
    const QJsonValue null(QJsonValue::Null);
    const std::vector<Case> cases = {
        {"fetched", fetched, JsonReport::Mode::Run,
         QJsonObject {{"type", "row"}, {"entry", fetched.entry}, {"url", fetched.url}, {"path", "/tmp/m/Tarvo/zip/A.zip"},
                      {"result", "fetched"}, {"bytes", 1234}, {"server_date", "2024-05-01T00:00:00Z"}, {"reason", null}}},
        {"failed before a path", failed, JsonReport::Mode::Run,
         QJsonObject {{"type", "row"}, {"entry", failed.entry}, {"url", failed.url}, {"path", null}, {"result", "failed"},
                      {"bytes", 0}, {"server_date", null}, {"reason", failed.reason}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = JsonReport::row(c.outcome, c.mode);
        // With the count below this makes the newline both last and single, so a reader can split
        // the stream into objects by line.
        ASSERT_TRUE(bytes.endsWith('\n'));
        EXPECT_EQ(bytes.count('\n'), 1);
        for (const char control : {'\x1b', '\x07', '\r'})
            EXPECT_FALSE(bytes.contains(control));
        EXPECT_FALSE(bytes.contains("\xc2\x9b")) << "the C1 control went out raw";
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << bytes.toStdString();
        // Comparing whole objects also catches a field that was added or renamed; the order of the
        // keys does not matter.
        EXPECT_EQ(document.object(), c.want) << bytes.toStdString();
    }

    // The same failed outcome, once it carries the cancelled reason and cause, is reported as
    // "stopped" instead of "failed".
    RowOutcome stopped = failed;
    stopped.reason = QStringLiteral("cancelled");
    stopped.cause = sorvane::RowFailureCause::of(sorvane::RowFailure::Cancelled);
    EXPECT_EQ(QJsonDocument::fromJson(JsonReport::row(stopped, JsonReport::Mode::Run)).object().value("result"), "stopped");

    // A dry run's fetch: the size the server announced, or null.
    RowOutcome wouldFetch = fetched;
    // Cleared so that the 777 expected below can come only from serverSize, not from the byte
    // count of a real fetch.
    wouldFetch.bytes = 0;
    wouldFetch.serverSize = 777;
    QJsonObject dry = QJsonDocument::fromJson(JsonReport::row(wouldFetch, JsonReport::Mode::DryRun)).object();
    EXPECT_EQ(dry.value("result"), "would-fetch");
    EXPECT_EQ(dry.value("bytes"), 777);
    // A size of -1 stands for one the server did not announce, and must become null, not a number.
    wouldFetch.serverSize = -1;
    dry = QJsonDocument::fromJson(JsonReport::row(wouldFetch, JsonReport::Mode::DryRun)).object();
    EXPECT_TRUE(dry.value("bytes").isNull());
}

// The bidirectional controls and the line separators go out as \u escapes,
// never raw (a name would show reversed), and the entry parses back exactly.
TEST(JsonReportTest, BidirectionalControlsAndSeparatorsAreEscaped)
{
    // The last two are the line and paragraph separators; the others are bidirectional controls.
    for (const char16_t c : {char16_t(0x202e), char16_t(0x200f), char16_t(0x2066), char16_t(0x2067), char16_t(0x2068),
                             char16_t(0x2069), char16_t(0x202a), char16_t(0x061c), char16_t(0x2028), char16_t(0x2029)}) {
        RowOutcome outcome;
        outcome.entry = QStringLiteral("Tarvo/zip/evil") + QChar(c) + QStringLiteral("piz.exe");
        outcome.result = RowResult::Failed;
        outcome.reason = QStringLiteral("why") + QChar(c);
        const QByteArray bytes = JsonReport::row(outcome, JsonReport::Mode::Run);
        // The character's UTF-8 form, such as E2 80 AE for U+202E, which must not occur anywhere
        // in the output.
        const QByteArray raw = QString(QChar(c)).toUtf8();
        SCOPED_TRACE(QString::number(c, 16).toStdString());
        EXPECT_FALSE(bytes.contains(raw)) << bytes.toStdString();
        // The escape has four lower-case hex digits, so 0x61c is padded from "61c" to "061c".
        EXPECT_TRUE(bytes.contains("\\u" + QByteArray::number(c, 16).rightJustified(4, '0'))) << bytes.toStdString();
        const QJsonObject back = QJsonDocument::fromJson(bytes).object();
        // Escaping may change only how the text is written: a parser must get back the very same
        // string, control included.
        EXPECT_EQ(back.value("entry").toString(), outcome.entry);
        EXPECT_EQ(back.value("reason").toString(), outcome.reason);
    }
}

// The rows not reached are what the counts leave of the total: 10 - 2 fetched - 3 up to date - 1
// failed = 4.
TEST(JsonReportTest, TheSummaryHasTheCountsAndWhereARunStopped)
{
    RunResult stopped;
    stopped.total = 10;
    stopped.fetched = 2;
    stopped.fetchedBytes = 300;
    stopped.upToDate = 3;
    stopped.failed = 1;
    stopped.cancelled = true;
    stopped.currentEntry = QStringLiteral("Tarvo/zip/C.zip");
    const QJsonObject summary = QJsonDocument::fromJson(JsonReport::summary(stopped, JsonReport::Mode::Run)).object();
    const QJsonValue null(QJsonValue::Null);
    EXPECT_EQ(summary, (QJsonObject {{"type", "summary"}, {"fetched", 2}, {"fetched_bytes", 300}, {"up_to_date", 3},
                               {"failed", 1}, {"total", 10}, {"not_reached", 4}, {"stopped_at", "Tarvo/zip/C.zip"},
                               {"error", null}}));
    // The copy still has its currentEntry, so the null stopped_at below shows that the entry is
    // reported only for a cancelled run. With 6 fetched, 6 + 3 + 1 uses up the total of 10 and
    // not_reached drops to 0.
    RunResult whole = stopped;
    whole.cancelled = false;
    whole.fetched = 6;
    const QJsonObject dryRun = QJsonDocument::fromJson(JsonReport::summary(whole, JsonReport::Mode::DryRun)).object();
    // In a dry run the fetched count goes out under this key, as nothing was really fetched.
    EXPECT_EQ(dryRun.value("would_fetch"), 6);
    EXPECT_EQ(dryRun.value("not_reached"), 0);
    EXPECT_TRUE(dryRun.value("stopped_at").isNull());
}

} // namespace
