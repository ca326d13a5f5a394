// The live progress line and the JSON objects of sorvane-mirror, as values.

#include "cli/LiveLine.h"


#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>

namespace LiveLine = sorvane::LiveLine;
using sorvane::RowOutcome;
using sorvane::RowResult;
using sorvane::RunResult;

namespace {

// Two lanes in flight, each with its own row, bytes and size.
LiveLine::State twoLanes()
{
    LiveLine::State state;
    state.done = 3;
    state.total = 10;
    state.rows = {{"Tarvo/zip/Quellin.zip", 100000, 300000}, {"Tarvo\\zip\\imgkit.zip", 20000, 50000}};
    state.runBytes = 120000;
    state.bytesPerSecond = 51200;
    return state;
}

TEST(LiveLineTest, EachRowShowsItsOwnBytesBesideTheRunsTotalSpeedAndEta)
{
    // 230000 bytes left at 50 KiB/s: 4.5 s, shown rounded up.
    EXPECT_EQ(LiveLine::compose(twoLanes(), 200),
              "[3/10] 117.2 KiB 50.0 KiB/s ETA 0:05 | Quellin.zip 97.7 KiB/293.0 KiB | imgkit.zip 19.5 KiB/48.8 KiB");
}

TEST(LiveLineTest, NoEtaWithoutEveryRowsSizeOrWithoutSpeed)
{
    LiveLine::State unknownSize = twoLanes();
    unknownSize.rows[1].announced = -1;
    EXPECT_FALSE(LiveLine::eta(unknownSize));
    EXPECT_EQ(LiveLine::compose(unknownSize, 200),
              "[3/10] 117.2 KiB 50.0 KiB/s | Quellin.zip 97.7 KiB/293.0 KiB | imgkit.zip 19.5 KiB");
    LiveLine::State still = twoLanes();
    still.bytesPerSecond = 0;
    EXPECT_FALSE(LiveLine::eta(still));
    LiveLine::State hours = twoLanes();
    hours.bytesPerSecond = 50;
    EXPECT_EQ(LiveLine::eta(hours), "1:16:40");
}

TEST(LiveLineTest, TheLineFitsEveryWidthAndKeepsTheRunsFiguresFirst)
{
    LiveLine::State wide = twoLanes();
    wide.rows.push_back({"Tarvo/zip/\u65e5\u672c\u8a9e\u306e\u30b5\u30f3\u30d7\u30eb\u3068\u3066\u3082\u9577\u3044\u540d\u524d.zip", 5, 900});
    wide.rows.push_back({"Tarvo/zip/\x1b[2Jowned\x07.zip", 7, 900});
    struct Case {
        int columns;
        const char* startsWith; // the run's own figures, as far as they fit
    };
    for (const Case& c : {Case {200, "[3/10] 117.2 KiB 50.0 KiB/s ETA "}, Case {59, "[3/10] 117.2 KiB 50.0 KiB/s"},
                          Case {44, "[3/10] 117.2 KiB 50.0 KiB/s"}, Case {20, "[3/10] 117.2 KiB"},
                          Case {6, "[3/10]"}}) {
        SCOPED_TRACE(c.columns);
        const QString line = LiveLine::compose(wide, c.columns);
        EXPECT_LE(LiveLine::displayWidth(line), c.columns) << line.toStdString();
        EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.startsWith))) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0x1b)) || line.contains(QChar(0x07))) << line.toStdString();
    }
    EXPECT_TRUE(LiveLine::compose(wide, 200).endsWith("| \\x1b[2Jowned\\x07.zip 7 B/900 B"))
        << LiveLine::compose(wide, 200).toStdString();
    // Rows that do not fit are counted, not dropped in silence.
    const QString narrow = LiveLine::compose(wide, 64); // room for "+3 more" after the row
    EXPECT_TRUE(narrow.endsWith(" more")) << narrow.toStdString();
    // Where its bytes and size are too long, a row says how far it is.
    EXPECT_TRUE(narrow.contains("| Quellin.zip 33% +")) << narrow.toStdString();
    EXPECT_EQ(LiveLine::compose(wide, 5), QString()) << "not even the counts fit";
}

// In a 40-column terminal the rows in flight that do not fit are said to be
// more rows ("+4 more"), never a bare "+4"; the time left gives way for it.
TEST(LiveLineTest, RowsThatDoNotFitAreCalledMore)
{
    LiveLine::State state;
    state.done = 12;
    state.total = 49;
    state.runBytes = 3565158;
    state.bytesPerSecond = 1258291;
    for (const char* name : {"Quellin_Extended_Edition.zip", "T12_Tabs_Long_Name.zip", "Another_Long_Archive.zip",
                             "Yet_Another_Archive.zip"})
        state.rows.push_back({QString::fromLatin1("Tarvo/zip/") + name, 1153433, 3145728});
    for (const int columns : {39, 59, 79}) {
        SCOPED_TRACE(columns);
        const QString line = LiveLine::compose(state, columns);
        EXPECT_LE(LiveLine::displayWidth(line), columns) << line.toStdString();
        EXPECT_TRUE(line.contains(QRegularExpression(" \\+\\d more$"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QRegularExpression(" \\+\\d(?! more)"))) << line.toStdString();
        EXPECT_TRUE(line.startsWith("[12/49] 3.4 MiB 1.2 MiB/s")) << line.toStdString();
    }
    EXPECT_EQ(LiveLine::compose(state, 39), "[12/49] 3.4 MiB 1.2 MiB/s +4 more");
}

TEST(LiveLineTest, DisplayWidthCountsWideCharactersTwice)
{
    EXPECT_EQ(LiveLine::displayWidth("abc"), 3);
    EXPECT_EQ(LiveLine::displayWidth("\u65e5\u672c"), 4);
    // The combining accent is drawn over the letter before it and adds no column.
    EXPECT_EQ(LiveLine::displayWidth("e\u0301"), 1);
    // One character stored as two UTF-16 units, so the width has to be taken per code point, not
    // per QChar.
    EXPECT_EQ(LiveLine::displayWidth(QString::fromUcs4(U"\U0002000B")), 2);
}

} // namespace
