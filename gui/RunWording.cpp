#include "gui/RunWording.h"

#include <QDateTime>
#include <QLocale>

namespace sorvane::wording {

QString runStatusText(const RunStatus& status)
{
    switch (status.stage) {
    case RunStatus::Stage::RowStarted:
        return QStringLiteral("%1 ").arg(status.total) + QString::fromUtf8("個中 ")
            + QStringLiteral("%1 ").arg(status.position) + QString::fromUtf8("番目をダウンロード処理中");
    case RunStatus::Stage::Finished:
        return QStringLiteral("%1 ").arg(status.total) + QString::fromUtf8("個中 ")
            + QStringLiteral("%1 ").arg(status.position) + QString::fromUtf8("番目のダウンロード終了");
    case RunStatus::Stage::Stopped:
        break;
    }
    return QStringLiteral("%1 / %2 ").arg(status.position).arg(status.total) + QString::fromUtf8("番目でダウンロード中止");
}

QString runSummaryText(const RunResult& result)
{
    if (result.cancelled)
        return result.currentEntry + QStringLiteral("\r\n") + QString::fromUtf8("でダウンロードを中止しました");
    return QString::fromUtf8("ダウンロードが終了しました");
}

QString runCountsText(const RunResult& result)
{
    return QString::fromUtf8("取得 %1 件 (%2 バイト)、最新 %3 件、失敗 %4 件")
        .arg(result.fetched)
        .arg(groupedNumber(result.fetchedBytes))
        .arg(result.upToDate)
        .arg(result.failed);
}

QString marksLegend()
{
    return QString::fromUtf8("印: ✓ 取得しました　○ 最新です　✕ 失敗しました");
}

QString folderUnusableText(const QString& folder, const QString& reason)
{
    return QString::fromUtf8("保存先フォルダーを作成できません") + QStringLiteral("\r\n") + folder
        + QStringLiteral("\r\n") + QString::fromUtf8("理由: ") + reason;
}

QString settingsNotSavedText(const QString& path)
{
    return QString::fromUtf8("設定を保存できませんでした") + QStringLiteral("\r\n") + path;
}

QString folderInUseText(const QString& folder)
{
    return QString::fromUtf8("保存先フォルダーには別のダウンロードが実行中です") + QStringLiteral("\r\n") + folder;
}

QString groupedNumber(std::int64_t n)
{
    return QLocale(QLocale::Japanese).toString(static_cast<qlonglong>(n));
}

QString serverDateText(std::optional<std::chrono::sys_seconds> date)
{
    if (!date)
        return QString::fromUtf8("なし");
    const qint64 seconds = date->time_since_epoch().count();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

QString outcomeToolTip(const RowOutcome& outcome)
{
    switch (outcome.result) {
    case RowResult::Fetched:
        return QString::fromUtf8("取得しました: %1 バイト、サーバーの日付 %2")
            .arg(groupedNumber(outcome.bytes), serverDateText(outcome.serverDate));
    case RowResult::UpToDate:
        return QString::fromUtf8("最新です (サーバーの日付 %1)").arg(serverDateText(outcome.serverDate));
    case RowResult::Failed:
        break;
    }
    return QString::fromUtf8("失敗しました: %1\n%2").arg(outcome.reason, outcome.url);
}

} // namespace sorvane::wording
