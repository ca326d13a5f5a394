#pragma once

#include "catalogue/CatalogueRefresh.h"
#include "download/RunEngine.h"
#include "download/RunHost.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// The window's words for what a run reports: the engine gives numbers, outcomes
// and failure codes, these turn them into the status line, the summary, the
// reasons and the tooltips, in the window's language.
namespace sorvane::RunWording {

// "12 個中 3 番目をダウンロード処理中", "12 個中 12 番目のダウンロード終了", "4 / 12 番目でダウンロード中止".
QString runStatusText(const RunStatus& status);
// "ダウンロードが終了しました", or the entry and "でダウンロードを中止しました".
QString runSummaryText(const RunResult& result);
// Beneath the summary: "取得 2 件 (1,234 バイト)、最新 1 件、失敗 0 件".
QString runCountsText(const RunResult& result);
// The row's tooltip after a run: bytes and the server's date, or why it failed
// (the engine's own text) and the URL.
QString outcomeToolTip(const RowOutcome& outcome);
// Why a row failed, from its codes alone; a local path in the reason is the
// one given, in native form.
QString failureReasonText(const RowFailureCause& cause, const QString& localPath = QString());
// Why a catalogue page could not be read, from its codes alone.
QString pageFailureText(const PageFailure& failure);
// The main text of the error box that ends a run (a failed retry after a 302).
QString runEndedText();
// The one-line key to the row marks, the list's tooltip.
QString marksLegend();
// The save folder cannot be made or opened, and why.
QString folderUnusableText(const QString& folder, const QString& reason);
// Why a folder cannot be made or opened, from the system's error number.
QString folderErrorText(int error);
// The settings could not be written to their file.
QString settingsNotSavedText(const QString& path);
// Another run (a window or sorvane-mirror) holds the save folder.
QString folderInUseText(const QString& folder);
// Some catalogue page could not be read.
QString somePagesFailedText();
// The server's date in UTC, "なし" when it gave none.
QString serverDateText(std::optional<std::chrono::sys_seconds> date);
// 1,234,567
QString groupedNumber(std::int64_t n);
// A URL as it is asked for ("\\" in an entry reads as "/") and a local path in native form.
QString requestedUrl(const QString& url);
QString nativePath(const QString& path);

} // namespace sorvane::RunWording
