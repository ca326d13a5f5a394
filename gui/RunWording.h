#pragma once

#include "download/RunEngine.h"
#include "download/RunHost.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// The window's words for what a run reports: the engine gives numbers and
// outcomes, these turn them into the status line, the summary and the tooltips.
namespace sorvane::wording {

// "12 個中 3 番目をダウンロード処理中", "12 個中 12 番目のダウンロード終了", "4 / 12 番目でダウンロード中止".
QString runStatusText(const RunStatus& status);
// "ダウンロードが終了しました", or the entry and "でダウンロードを中止しました".
QString runSummaryText(const RunResult& result);
// Beneath the summary: "取得 2 件 (1,234 バイト)、最新 1 件、失敗 0 件".
QString runCountsText(const RunResult& result);
// The row's tooltip after a run: bytes and the server's date, or why it failed.
QString outcomeToolTip(const RowOutcome& outcome);
// The one-line key to the row marks, the list's tooltip.
QString marksLegend();
// The save folder cannot be made or opened, and why.
QString folderUnusableText(const QString& folder, const QString& reason);
// The settings could not be written to their file.
QString settingsNotSavedText(const QString& path);
// Another run (a window or sorvane-mirror) holds the save folder.
QString folderInUseText(const QString& folder);
// The server's date in UTC, "なし" when it gave none.
QString serverDateText(std::optional<std::chrono::sys_seconds> date);
// 1,234,567
QString groupedNumber(std::int64_t n);

} // namespace sorvane::wording
