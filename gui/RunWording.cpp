/*
 * Turns a run's stages, counts, outcomes and failure codes into text to show the user. Row and
 * page failures meet in httpReasonText: failureReasonText and pageFailureText settle their own
 * cases first and pass the HTTP kinds on, and a plain status goes one step further to
 * statusReasonText. Byte counts, dates, URLs and paths have small formatters that the longer texts
 * share. Nothing here keeps state, so the functions can be called in any order; wordings are
 * looked up at the call, so a string already returned keeps its language.
 */
#include "gui/RunWording.h"

#include "download/LocalFiles.h"
#include "net/HttpTarget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <cerrno>

// The texts are written in Japanese, so they show exactly with no translation
// installed; the English ones are in translations/sorvane_en.ts.
namespace sorvane::RunWording {

namespace {

constexpr int NotFoundStatus = 404;
constexpr int GoneStatus = 410;
constexpr int UnauthorizedStatus = 401;
constexpr int ForbiddenStatus = 403;
constexpr int FirstServerErrorStatus = 500;

// Tests run from particular statuses to ranges, and the last return takes what is left: 404 and
// 410 mean a missing file, 401 and 403 a refusal, 503 a server error, while 302 or 416 is merely
// named as an answer that was not the file.
QString statusReasonText(int status)
{
    if (status == NotFoundStatus || status == GoneStatus)
        return QCoreApplication::translate("RunWording", "サーバーにファイルがありません (HTTP %1)").arg(status);
    if (status == UnauthorizedStatus || status == ForbiddenStatus)
        return QCoreApplication::translate("RunWording", "サーバーがアクセスを拒否しました (HTTP %1)").arg(status);
    // There is no upper bound, so a nonstandard 600 also counts as a server error.
    if (status >= FirstServerErrorStatus)
        return QCoreApplication::translate("RunWording", "サーバー側でエラーが起きました (HTTP %1)").arg(status);
    // A negative status stands for no answer at all, so its text shows no number; 0 is not
    // negative and would be worded as HTTP 0.
    if (status < 0)
        return QCoreApplication::translate("RunWording", "サーバーから応答がありません");
    return QCoreApplication::translate("RunWording", "サーバーがファイルではなく HTTP %1 を返しました").arg(status);
}

QString httpReasonText(HttpFailure::Kind kind, int status)
{
    // With no default label, a compiler that checks enum switches can point out a kind added
    // without a wording. At run time such a kind gets the general text after the switch, as
    // Transport does. The status matters only to Status and RedirectLimit.
    switch (kind) {
    case HttpFailure::Kind::Status:
        return statusReasonText(status);
    case HttpFailure::Kind::RedirectLimit:
        return QCoreApplication::translate("RunWording", "転送 (HTTP %1) が多すぎます").arg(status);
    case HttpFailure::Kind::Redirect:
        return QCoreApplication::translate("RunWording", "転送先をたどれません");
    case HttpFailure::Kind::Address:
        return QCoreApplication::translate("RunWording", "URL が正しくありません");
    case HttpFailure::Kind::Connect:
        return QCoreApplication::translate("RunWording", "サーバーに接続できません");
    case HttpFailure::Kind::TimedOut:
        return QCoreApplication::translate("RunWording", "サーバーの応答が途絶えました");
    case HttpFailure::Kind::Tls:
        return QCoreApplication::translate("RunWording", "暗号化された接続 (TLS) を確立できません");
    case HttpFailure::Kind::Certificate:
        return QCoreApplication::translate("RunWording", "サーバーの証明書を確認できません");
    case HttpFailure::Kind::Incomplete:
        return QCoreApplication::translate("RunWording", "データの受信が途中で切れました");
    case HttpFailure::Kind::Body:
        return QCoreApplication::translate("RunWording", "サーバーから届いたデータの形が正しくありません");
    case HttpFailure::Kind::Local:
        return QCoreApplication::translate("RunWording", "ファイルに書き込めません");
    case HttpFailure::Kind::Cancelled:
        return QCoreApplication::translate("RunWording", "中止しました");
    case HttpFailure::Kind::Declined:
        return QCoreApplication::translate("RunWording", "サーバーから届いたデータを受け取りませんでした");
    case HttpFailure::Kind::Transport:
        break;
    }
    return QCoreApplication::translate("RunWording", "通信に失敗しました");
}

} // namespace

QString runStatusText(const RunStatus& status)
{
    switch (status.stage) {
    case RunStatus::Stage::RowStarted:
        return QCoreApplication::translate("RunWording", "%1 個中 %2 番目をダウンロード処理中")
            .arg(status.total)
            .arg(status.position);
    case RunStatus::Stage::Finished:
        return QCoreApplication::translate("RunWording", "%1 個中 %2 番目のダウンロード終了")
            .arg(status.total)
            .arg(status.position);
    case RunStatus::Stage::Stopped:
        break;
    }
    // The position comes first here and the total second, the reverse of the two texts above, so
    // the arguments are swapped too: position 4 of 12 gives "4 / 12".
    return QCoreApplication::translate("RunWording", "%1 / %2 番目でダウンロード中止").arg(status.position).arg(status.total);
}

QString runSummaryText(const RunResult& result)
{
    if (result.cancelled)
        return QCoreApplication::translate("RunWording", "%1\r\nでダウンロードを中止しました").arg(result.currentEntry);
    return QCoreApplication::translate("RunWording", "ダウンロードが終了しました");
}

QString runCountsText(const RunResult& result)
{
    // Chained arg calls fill the lowest-numbered marker left. That is sound here because the
    // inserted values are numbers and cannot bring in a marker of their own.
    return QCoreApplication::translate("RunWording", "取得 %1 件 (%2 バイト)、最新 %3 件、失敗 %4 件")
        .arg(result.fetched)
        .arg(groupedNumber(result.fetchedBytes))
        .arg(result.upToDate)
        .arg(result.failed);
}

// Only the cases that go through withPath name the path. An Http cause drops it, even when its
// kind is Local, so a caller that wants the path shown there has to add it itself.
QString failureReasonText(const RowFailureCause& cause, const QString& localPath)
{
    const QString path = nativePath(localPath);
    // Takes the untranslated literal and looks it up here. QT_TRANSLATE_NOOP at the call sites
    // leaves the literal unchanged but lets lupdate collect it, which it could not do from the
    // variable. The path is appended rather than passed to arg, so a percent sign in it stays as
    // it is.
    const auto withPath = [&path](const char* text) {
        const QString worded = QCoreApplication::translate("RunWording", text);
        return path.isEmpty() ? worded : worded + QStringLiteral(": ") + path;
    };
    switch (cause.failure) {
    case RowFailure::Http:
        return httpReasonText(cause.httpKind, cause.httpStatus);
    // Shares the wording of the HTTP layer's redirect limit, so both ways of reporting it read
    // alike.
    case RowFailure::TooManyRedirects:
        return httpReasonText(HttpFailure::Kind::RedirectLimit, cause.httpStatus);
    case RowFailure::RedirectWithoutLocation:
        return QCoreApplication::translate("RunWording", "転送 (HTTP %1) に転送先がありません").arg(cause.httpStatus);
    case RowFailure::EntryLeavesSaveFolder:
        return QCoreApplication::translate("RunWording", "保存先フォルダーの外を指す名前です");
    case RowFailure::EntryHasControl:
        return QCoreApplication::translate("RunWording", "名前に制御文字が含まれています");
    case RowFailure::LinkLeadsOut:
        return withPath(QT_TRANSLATE_NOOP("RunWording", "保存先フォルダーの外へ通じるリンクがあります"));
    case RowFailure::PathRefused:
        return withPath(QT_TRANSLATE_NOOP("RunWording", "保存先のパスを使えません"));
    case RowFailure::ReadOnlyCopy:
        return withPath(QT_TRANSLATE_NOOP("RunWording", "手元のファイルは読み取り専用です"));
    case RowFailure::NotAFile:
        return withPath(QT_TRANSLATE_NOOP("RunWording", "ファイルの場所にフォルダーなどがあります"));
    case RowFailure::CannotCreate:
        return withPath(QT_TRANSLATE_NOOP("RunWording", "ファイルを作成できません"));
    case RowFailure::Cancelled:
        return QCoreApplication::translate("RunWording", "中止しました");
    case RowFailure::Local:
        return withPath(QT_TRANSLATE_NOOP("RunWording", "ファイルを保存できません"));
    case RowFailure::None:
    case RowFailure::Unexpected:
        break;
    }
    return QCoreApplication::translate("RunWording", "予期しないエラーが起きました");
}

QString pageFailureText(const PageFailure& failure)
{
    // Checked first: for an unreadable page the HTTP kind and status are ignored.
    if (failure.unreadable)
        return QCoreApplication::translate("RunWording", "ページが大きすぎるか複雑すぎて読めません");
    return httpReasonText(failure.httpKind, failure.httpStatus);
}

QString runEndedText()
{
    return QCoreApplication::translate("RunWording", "転送先を確認できないため、ダウンロードを中止しました");
}

QString marksLegend()
{
    return QCoreApplication::translate("RunWording", "印: ✓ 取得しました　○ 最新です　✕ 失敗しました");
}

// The folder is inserted as given, without nativePath, so a caller wanting the native form
// converts it beforehand.
QString folderUnusableText(const QString& folder, const QString& reason)
{
    return QCoreApplication::translate("RunWording", "保存先フォルダーを作成できません") + QStringLiteral("\r\n") + folder + QStringLiteral("\r\n")
        + QCoreApplication::translate("RunWording", "理由: ") + reason;
}

// Expects an errno value saved right after the failing call, since later calls may overwrite
// errno. Numbers without a case, 0 included, get the general text at the end.
QString folderErrorText(int error)
{
    switch (error) {
    case ENOENT:
        return QCoreApplication::translate("RunWording", "その場所にフォルダーを作成できません");
    case ENOTDIR:
        return QCoreApplication::translate("RunWording", "途中にフォルダーではないものがあります");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("RunWording", "アクセスが拒否されました");
    case EROFS:
        return QCoreApplication::translate("RunWording", "読み取り専用の場所です");
    case ENOSPC:
    case EDQUOT:
        return QCoreApplication::translate("RunWording", "空き容量が足りません");
    case ENAMETOOLONG:
        return QCoreApplication::translate("RunWording", "パスが長すぎます");
    default:
        break;
    }
    return QCoreApplication::translate("RunWording", "フォルダーを開けません");
}

QString settingsNotSavedText(const QString& path)
{
    return QCoreApplication::translate("RunWording", "設定を保存できませんでした") + QStringLiteral("\r\n") + path;
}

QString folderInUseText(const QString& folder)
{
    return QCoreApplication::translate("RunWording", "保存先フォルダーには別のダウンロードが実行中です") + QStringLiteral("\r\n") + folder;
}

QString somePagesFailedText()
{
    return QCoreApplication::translate("RunWording", "一部のファイル名が取得できませんでした");
}

QString groupedNumber(std::int64_t n)
{
    // The locale is fixed, so the digit grouping does not change with the system's settings. The
    // cast names one toString overload whichever type std::int64_t is on the platform.
    return QLocale(QLocale::Japanese).toString(static_cast<qlonglong>(n));
}

QString serverDateText(std::optional<std::chrono::sys_seconds> date)
{
    // Absence is told by the optional, not by a zero value: a date of 0 seconds is still printed,
    // as 1970-01-01 00:00:00 UTC.
    if (!date)
        return QCoreApplication::translate("RunWording", "なし");
    const qint64 seconds = date->time_since_epoch().count();
    // Qt::UTC keeps the time from being shifted to the local zone, which would make the quoted
    // literal UTC in the format untrue. For example, 86400 seconds gives 1970-01-02 00:00:00 UTC.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

QString outcomeToolTip(const RowOutcome& outcome)
{
    switch (outcome.result) {
    case RowResult::Fetched:
        return QCoreApplication::translate("RunWording", "取得しました: %1 バイト、サーバーの日付 %2")
            .arg(groupedNumber(outcome.bytes), serverDateText(outcome.serverDate));
    case RowResult::UpToDate:
        return QCoreApplication::translate("RunWording", "最新です (サーバーの日付 %1)")
            .arg(serverDateText(outcome.serverDate));
    case RowResult::Failed:
        break;
    }
    // Both values go into one arg call, which replaces the markers in a single pass. With chained
    // calls, a "%2F" in the reason would have its "%2" taken for a marker and replaced by the URL.
    return QCoreApplication::translate("RunWording", "失敗しました: %1\n%2").arg(outcome.reason, requestedUrl(outcome.url));
}

QString requestedUrl(const QString& url)
{
    return HttpTarget::slashesFromBackslashes(url);
}

QString nativePath(const QString& path)
{
    // An empty path stays empty; failureReasonText relies on this to leave out the colon and path.
    if (path.isEmpty())
        return path;
    // fromStdString reads the bytes as UTF-8, and invalid ones become replacement characters, so
    // the result is for display and may not lead back to the file.
    return QString::fromStdString(LocalFiles::toNativePath(path));
}

} // namespace sorvane::RunWording
