// The window's words for what the engine reports as numbers and outcomes.
#include "gui/RunWording.h"

#include <gtest/gtest.h>

namespace {

using sorvane::RowOutcome;
using sorvane::RowResult;
using sorvane::RunResult;
using sorvane::RunStatus;
using Stage = sorvane::RunStatus::Stage;
namespace wording = sorvane::wording;

QString U(const char* s)
{
    return QString::fromUtf8(s);
}

TEST(RunWording, StatusLineForEachStage)
{
    struct Case {
        RunStatus status;
        const char* text;
    };
    const Case cases[] = {
        {{Stage::RowStarted, 3, 12}, "12 個中 3 番目をダウンロード処理中"},
        {{Stage::Finished, 12, 12}, "12 個中 12 番目のダウンロード終了"},
        {{Stage::Finished, 0, 0}, "0 個中 0 番目のダウンロード終了"},
        {{Stage::Stopped, 4, 49}, "4 / 49 番目でダウンロード中止"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wording::runStatusText(c.status), U(c.text));
}

TEST(RunWording, SummarySaysWhereARunStopped)
{
    RunResult finished;
    finished.currentEntry = "Tarvo/zip/A.zip";
    EXPECT_EQ(wording::runSummaryText(finished), U("ダウンロードが終了しました"));

    RunResult stopped = finished;
    stopped.cancelled = true;
    EXPECT_EQ(wording::runSummaryText(stopped), U("Tarvo/zip/A.zip\r\nでダウンロードを中止しました"));
}

TEST(RunWording, ToolTipsGiveTheServerDateInUtc)
{
    RowOutcome fetched;
    fetched.result = RowResult::Fetched;
    fetched.bytes = 1234567;
    fetched.serverDate = std::chrono::sys_seconds(std::chrono::seconds(1614834367));
    EXPECT_EQ(wording::outcomeToolTip(fetched), U("取得しました: 1,234,567 バイト、サーバーの日付 2021-03-04 05:06:07 UTC"));

    RowOutcome current;
    current.result = RowResult::UpToDate;
    EXPECT_EQ(wording::outcomeToolTip(current), U("最新です (サーバーの日付 なし)"));

    RowOutcome failed;
    failed.reason = "HTTP/1.1 404 Not Found";
    failed.url = "http://127.0.0.1/Tarvo/zip/A.zip";
    EXPECT_EQ(wording::outcomeToolTip(failed), U("失敗しました: HTTP/1.1 404 Not Found\nhttp://127.0.0.1/Tarvo/zip/A.zip"));
}

TEST(RunWording, FolderInUseNamesTheFolder)
{
    EXPECT_EQ(wording::folderInUseText("/home/u/mirror/"), U("保存先フォルダーには別のダウンロードが実行中です\r\n/home/u/mirror/"));
}

} // namespace
