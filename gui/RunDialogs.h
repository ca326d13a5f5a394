#pragma once

#include "catalogue/CatalogueRefresh.h"
#include "download/RunEngine.h"
#include "download/RunHost.h"

#include <QList>
#include <QString>

class QWidget;

// The window's modal boxes: information, errors and the question after a failed row.
namespace sorvane::RunDialogs {

// The summary and other information ("情報"), at the window's left + 50, top + 100.
void showInformation(QWidget& window, const QString& text, const QString& details = QString());
// A page of the catalogue that could not be read.
struct FailedPage {
    QString url;
    PageFailure failure;
};
// "一部のファイル名が取得できませんでした", with the pages that failed and why beneath it.
// The run's summary: the warning icon when a row failed, the information icon otherwise.
void showSummary(QWidget& window, const RunResult& result);
void showPagesFailed(QWidget& window, const QList<FailedPage>& pages);
// An error that ended a run, titled with the program's name; its reason worded
// from its codes and where it happened beneath (the engine's text as the reason's tooltip).
void showError(QWidget& window, const QString& message, const RowFailureCause& cause, const QString& detail,
               const QString& where);
// Whether the run stops after the failed row ("はい") or goes on ("無視", the default and the escape),
// and whether the user asked, by the check box "以降のエラーは確認しない", to be asked no more this run.
struct FailureAnswer {
    AfterFailure afterFailure = AfterFailure::GoOn;
    bool askNoMore = false;
};
FailureAnswer askAfterFailure(QWidget& window, const RowOutcome& failed);

} // namespace sorvane::RunDialogs
