#pragma once

#include "download/RunHost.h"

#include <QString>

class QWidget;

// The window's modal boxes: information, errors and the question after a failed row.
namespace sorvane::dialogs {

// The summary and other information ("情報"), at the window's left + 50, top + 100.
void showInformation(QWidget& window, const QString& text, const QString& details = QString());
// An error that ended a run, titled with the program's name; where it happened beneath.
void showError(QWidget& window, const QString& message, const QString& where = QString());
// Whether the run stops after the failed row ("はい") or goes on ("無視", the default and the escape),
// and whether the user asked, by the check box "以降のエラーは確認しない", to be asked no more this run.
struct FailureAnswer {
    AfterFailure afterFailure = AfterFailure::GoOn;
    bool askNoMore = false;
};
FailureAnswer askAfterFailure(QWidget& window, const RowOutcome& failed);

} // namespace sorvane::dialogs
