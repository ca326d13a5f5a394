#include "gui/RunDialogs.h"

#include "gui/ReasonMessageBox.h"
#include "gui/RunWording.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace sorvane::RunDialogs {

namespace {

// Where the boxes stand, from the window's top-left corner.
constexpr int BoxOffsetX = 50;
constexpr int BoxOffsetY = 100;

// Both positions are those of the window frames: a window at (200, 120) asks for the box at (250,
// 220). Called before exec(), so that the box does not jump after it has appeared.
void placeBesideWindow(QWidget& box, const QWidget& window)
{
    box.move(window.x() + BoxOffsetX, window.y() + BoxOffsetY);
}

} // namespace

void showInformation(QWidget& window, const QString& text, const QString& details)
{
    ReasonMessageBox box(ReasonMessageBox::Icon::Information, QCoreApplication::translate("RunDialogs", "情報"), text,
                         &window);
    box.setObjectName("InformationBox");
    box.setInformativeText(details);
    box.setDefaultButton(box.addOkButton());
    placeBesideWindow(box, window);
    box.exec();
}

void showSummary(QWidget& window, const RunResult& result)
{
    // A run with a failed row keeps the summary's texts but not the calm icon.
    const auto icon = result.failed > 0 ? ReasonMessageBox::Icon::Warning : ReasonMessageBox::Icon::Information;
    ReasonMessageBox box(icon, QCoreApplication::translate("RunDialogs", "情報"), RunWording::runSummaryText(result),
                         &window);
    box.setObjectName("InformationBox");
    box.setInformativeText(RunWording::runCountsText(result));
    box.setDefaultButton(box.addOkButton());
    placeBesideWindow(box, window);
    box.exec();
}

void showPagesFailed(QWidget& window, const QList<FailedPage>& pages)
{
    ReasonMessageBox box(ReasonMessageBox::Icon::Information, QCoreApplication::translate("RunDialogs", "情報"),
                         RunWording::somePagesFailedText(), &window);
    box.setObjectName("InformationBox");
    // Beneath the message: how to name another site (a menu entry passes no --site).
    box.setInformativeText(QCoreApplication::translate(
        "RunDialogs", "別のサイトは設定ファイルの [AppInfo] に SiteURL=https://.../ と書いて指定できます。"));
    // Pages that failed alike share their reason: an unreachable site is said once.
    QList<ReasonMessageBox::Reason> reasons;
    for (const FailedPage& page : pages) {
        const QString worded = RunWording::pageFailureText(page.failure);
        const QString url = RunWording::requestedUrl(page.url);
        const QString detail = url + QStringLiteral(": ") + page.failure.message;
        auto same = std::find_if(reasons.begin(), reasons.end(),
                                 [&worded](const ReasonMessageBox::Reason& r) { return r.text == worded; });
        if (same == reasons.end()) {
            reasons.push_back({worded, {url}, detail});
        } else {
            same->where << url;
            same->detail += QLatin1Char('\n') + detail;
        }
    }
    box.setReasons(reasons);
    box.setDefaultButton(box.addOkButton());
    placeBesideWindow(box, window);
    box.exec();
}

void showError(QWidget& window, const QString& message, const RowFailureCause& cause, const QString& detail,
               const QString& where)
{
    QString text = message;
    if (!text.isEmpty() && text.back() > QChar('.'))
        text += '.';
    ReasonMessageBox box(ReasonMessageBox::Icon::Critical, QCoreApplication::applicationName(), text, &window);
    box.setObjectName("ErrorBox");
    box.setReason(RunWording::failureReasonText(cause), RunWording::requestedUrl(where), detail);
    box.addOkButton();
    // Not moved: the toolkit centres it over the window.
    box.exec();
}

FailureAnswer askAfterFailure(QWidget& window, const RowOutcome& failed)
{
    const QString text = QCoreApplication::translate("RunDialogs", "%1\r\nのダウンロードに失敗しました").arg(failed.entry);
    ReasonMessageBox box(ReasonMessageBox::Icon::Question, QCoreApplication::translate("RunDialogs", "確認"), text,
                         &window);
    box.setObjectName("FailurePrompt");
    box.setInformativeText(QCoreApplication::translate("RunDialogs", "以降のダウンロードを中止しますか ?"));
    // The URL as it was asked for and the local path as the file system names it;
    // the reason names no path of its own, so the path stands beneath it once.
    QStringList where {RunWording::requestedUrl(failed.url)};
    if (!failed.localPath.isEmpty())
        where << RunWording::nativePath(failed.localPath);
    box.setReasons({{RunWording::failureReasonText(failed.cause), where, failed.reason}});
    QCheckBox* askNoMore = box.addCheckBox(QCoreApplication::translate("RunDialogs", "以降のエラーは確認しない"));
    QPushButton* stop = box.addButton(QCoreApplication::translate("RunDialogs", "はい(&Y)"));
    QPushButton* goOn = box.addButton(QCoreApplication::translate("RunDialogs", "無視(&I)"));
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    placeBesideWindow(box, window);
    box.exec();
    FailureAnswer answer;
    answer.afterFailure = box.clickedButton() == stop ? AfterFailure::Stop : AfterFailure::GoOn;
    answer.askNoMore = answer.afterFailure == AfterFailure::GoOn && askNoMore->isChecked();
    return answer;
}

} // namespace sorvane::RunDialogs
