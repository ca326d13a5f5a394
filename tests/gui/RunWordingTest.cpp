// The window's words for what the engine reports as numbers and outcomes.
#include "gui/RunWording.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using sorvane::RowOutcome;
using sorvane::RowResult;
using sorvane::RunResult;
using sorvane::RunStatus;
using Stage = sorvane::RunStatus::Stage;
namespace RunWording = sorvane::RunWording;

// The expected texts stand in this source as UTF-8 bytes. Decoding them here lets each EXPECT_EQ
// compare QString with QString, so a mismatch is one of characters and not of encodings.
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
    // The two numbers after the stage are the row and the total, in that order, but the texts
    // don't all keep it: {RowStarted, 3, 12} gives "12 個中 3 番目", total first, while {Stopped, 4,
    // 49} gives "4 / 49", row first. Unequal numbers in these two cases make a swap show up. The
    // 0, 0 case pins a run with no rows, which still gets the ordinary finished text.
    const Case cases[] = {
        {{Stage::RowStarted, 3, 12}, "12 個中 3 番目をダウンロード処理中"},
        {{Stage::Finished, 12, 12}, "12 個中 12 番目のダウンロード終了"},
        {{Stage::Finished, 0, 0}, "0 個中 0 番目のダウンロード終了"},
        {{Stage::Stopped, 4, 49}, "4 / 49 番目でダウンロード中止"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunWording::runStatusText(c.status), U(c.text));
}

TEST(RunWording, SummarySaysWhereARunStopped)
{
    RunResult finished;
    // An entry is set although the run finished, to prove that the finished text leaves it out.
    finished.currentEntry = "Tarvo/zip/A.zip";
    EXPECT_EQ(RunWording::runSummaryText(finished), U("ダウンロードが終了しました"));

    // The copy keeps currentEntry, so the cancelled flag alone turns the plain sentence into the
    // one that starts with the entry and a CR LF.
    RunResult stopped = finished;
    stopped.cancelled = true;
    EXPECT_EQ(RunWording::runSummaryText(stopped), U("Tarvo/zip/A.zip\r\nでダウンロードを中止しました"));
}

TEST(RunWording, ToolTipsGiveTheServerDateInUtc)
{
    RowOutcome fetched;
    fetched.result = RowResult::Fetched;
    fetched.bytes = 1234567;
    // 1614834367 seconds after the epoch is 2021-03-04 00:00:00 UTC (1614816000) plus 18367
    // seconds, that is 5 h 6 min 7 s. The text must show exactly that, whatever time zone the test
    // machine uses.
    fetched.serverDate = std::chrono::sys_seconds(std::chrono::seconds(1614834367));
    EXPECT_EQ(RunWording::outcomeToolTip(fetched), U("取得しました: 1,234,567 バイト、サーバーの日付 2021-03-04 05:06:07 UTC"));

    RowOutcome current;
    // serverDate is left unset here, and the tool tip must then say なし instead of showing the
    // epoch as a date.
    current.result = RowResult::UpToDate;
    EXPECT_EQ(RunWording::outcomeToolTip(current), U("最新です (サーバーの日付 なし)"));

    RowOutcome failed;
    // result keeps its default, and the expected text is the failure one: an outcome that nobody
    // marked as a success reads as failed.
    failed.reason = "HTTP/1.1 404 Not Found";
    failed.url = "http://127.0.0.1/Tarvo/zip/A.zip";
    EXPECT_EQ(RunWording::outcomeToolTip(failed), U("失敗しました: HTTP/1.1 404 Not Found\nhttp://127.0.0.1/Tarvo/zip/A.zip"));
}

TEST(RunWording, FolderInUseNamesTheFolder)
{
    EXPECT_EQ(RunWording::folderInUseText("/home/u/mirror/"), U("保存先フォルダーには別のダウンロードが実行中です\r\n/home/u/mirror/"));
}

} // namespace

namespace {

using sorvane::HttpFailure;
using sorvane::PageFailure;
using sorvane::RowFailure;
using sorvane::RowFailureCause;

// Builds an HTTP cause for the table below. The default of -1 is no HTTP status, for kinds such as
// Connect or TimedOut where the table gives none.
RowFailureCause http(HttpFailure::Kind kind, int status = -1)
{
    RowFailureCause cause = RowFailureCause::of(RowFailure::Http);
    cause.httpKind = kind;
    cause.httpStatus = status;
    return cause;
}

// A reason is worded from its codes alone: whatever text the library gave, the
// window says it once, in its own language.
TEST(RunWording, ReasonsAreWordedFromTheirCodes)
{
    struct Case {
        RowFailureCause cause;
        const char* localPath;
        const char* text;
    };
    // The kind is looked at before the status: Incomplete carries 200, yet its text shows no
    // number. Within Status, 404 and 403 have sentences of their own, 503 is worded as an error on
    // the server's side, and 302 falls to the sentence that just names the code.
    const Case cases[] = {
        {http(HttpFailure::Kind::Connect), "", "サーバーに接続できません"},
        {http(HttpFailure::Kind::Incomplete, 200), "", "データの受信が途中で切れました"},
        {http(HttpFailure::Kind::TimedOut), "", "サーバーの応答が途絶えました"},
        {http(HttpFailure::Kind::Status, 404), "", "サーバーにファイルがありません (HTTP 404)"},
        {http(HttpFailure::Kind::Status, 403), "", "サーバーがアクセスを拒否しました (HTTP 403)"},
        {http(HttpFailure::Kind::Status, 503), "", "サーバー側でエラーが起きました (HTTP 503)"},
        {http(HttpFailure::Kind::Status, 302), "", "サーバーがファイルではなく HTTP 302 を返しました"},
        {http(HttpFailure::Kind::Certificate), "", "サーバーの証明書を確認できません"},
        {http(HttpFailure::Kind::Transport), "", "通信に失敗しました"},
        {[] {
             // of() takes only the failure, so the status is added afterwards. The lambda is
             // called on the spot because a table entry has to be a single expression.
             RowFailureCause cause = RowFailureCause::of(RowFailure::TooManyRedirects);
             cause.httpStatus = 301;
             return cause;
         }(),
         "", "転送 (HTTP 301) が多すぎます"},
        {RowFailureCause::of(RowFailure::EntryLeavesSaveFolder), "", "保存先フォルダーの外を指す名前です"},
        // A path in a reason is the file system's: one separator throughout.
        {RowFailureCause::of(RowFailure::CannotCreate), "/home/u/mirror\\Tarvo\\zip\\A.zip",
         "ファイルを作成できません: /home/u/mirror/Tarvo/zip/A.zip"},
        {RowFailureCause::of(RowFailure::ReadOnlyCopy), "", "手元のファイルは読み取り専用です"},
        {RowFailureCause::of(RowFailure::LinkLeadsOut), "/m\\Tarvo\\zip\\A.zip",
         "保存先フォルダーの外へ通じるリンクがあります: /m/Tarvo/zip/A.zip"},
        {RowFailureCause::of(RowFailure::Cancelled), "", "中止しました"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunWording::failureReasonText(c.cause, QString::fromUtf8(c.localPath)), U(c.text));

    PageFailure page;
    page.httpKind = HttpFailure::Kind::Connect;
    // The library's English message is filled in to show that it doesn't reach the text.
    page.message = "Couldn't connect to server: Failed to connect to 127.0.0.1 port 1: Couldn't connect to server";
    EXPECT_EQ(RunWording::pageFailureText(page), U("サーバーに接続できません"));
    // httpKind is still Connect at this point, so the new text shows that unreadable takes
    // precedence over the HTTP kind.
    page.unreadable = true;
    EXPECT_EQ(RunWording::pageFailureText(page), U("ページが大きすぎるか複雑すぎて読めません"));
}

// A folder's trouble in the window's words, from the system's error number.
TEST(RunWording, FolderErrorsAreWordedFromTheErrorNumber)
{
    EXPECT_EQ(RunWording::folderErrorText(EACCES), U("アクセスが拒否されました"));
    EXPECT_EQ(RunWording::folderErrorText(ENOTDIR), U("途中にフォルダーではないものがあります"));
    EXPECT_EQ(RunWording::folderErrorText(EROFS), U("読み取り専用の場所です"));
    // EIO stands for the numbers without a sentence of their own: the text says that the folder
    // can't be opened and gives no cause.
    EXPECT_EQ(RunWording::folderErrorText(EIO), U("フォルダーを開けません"));
}

// URLs are shown as they are asked for, paths as the file system names them.
TEST(RunWording, RequestedUrlsAndNativePaths)
{
    // In the source "\\" is one backslash, so the entry's two separators become slashes. The next
    // URL has slashes already and must come back unchanged, query included.
    EXPECT_EQ(RunWording::requestedUrl("http://host/Tarvo\\zip\\T12_Tabs.zip"), "http://host/Tarvo/zip/T12_Tabs.zip");
    EXPECT_EQ(RunWording::requestedUrl("http://host/Tarvo/zip/A.zip?x=1"), "http://host/Tarvo/zip/A.zip?x=1");
    EXPECT_EQ(RunWording::nativePath("/home/u/mirror\\Tarvo\\zip\\T12_Tabs.zip"), "/home/u/mirror/Tarvo/zip/T12_Tabs.zip");
    EXPECT_EQ(RunWording::nativePath(""), "");
}

} // namespace
