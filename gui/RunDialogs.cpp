#include "gui/RunDialogs.h"

#include "gui/ReasonMessageBox.h"

#include <QCheckBox>

#include <QCoreApplication>
#include <QPushButton>
#include <QWidget>

namespace sorvane::dialogs {

namespace {

// Where the boxes stand, from the window's top-left corner.
constexpr int BoxOffsetX = 50;
constexpr int BoxOffsetY = 100;

void placeBesideWindow(QWidget& box, const QWidget& window)
{
    box.move(window.x() + BoxOffsetX, window.y() + BoxOffsetY);
}

} // namespace

void showInformation(QWidget& window, const QString& text, const QString& details)
{
    ReasonMessageBox box(ReasonMessageBox::Icon::Information, QString::fromUtf8("情報"), text, &window);
    box.setObjectName("InformationBox");
    box.setInformativeText(details);
    box.setDefaultButton(box.addOkButton());
    placeBesideWindow(box, window);
    box.exec();
}

void showError(QWidget& window, const QString& message, const QString& where)
{
    QString text = message;
    if (!text.isEmpty() && text.back() > QChar('.'))
        text += '.';
    ReasonMessageBox box(ReasonMessageBox::Icon::Critical, QCoreApplication::applicationName(), text, &window);
    box.setObjectName("ErrorBox");
    box.setReason(QString(), where);
    box.addOkButton();
    // Not moved: the toolkit centres it over the window.
    box.exec();
}

FailureAnswer askAfterFailure(QWidget& window, const RowOutcome& failed)
{
    const QString text = failed.entry + QStringLiteral("\r\n") + QString::fromUtf8("のダウンロードに失敗しました");
    ReasonMessageBox box(ReasonMessageBox::Icon::Question, QString::fromUtf8("確認"), text, &window);
    box.setObjectName("FailurePrompt");
    box.setInformativeText(QString::fromUtf8("以降のダウンロードを中止しますか ?"));
    // The local path only when the reason does not name it already.
    box.setReason(failed.reason, failed.localPath.isEmpty() || failed.reason.contains(failed.localPath)
                                     ? failed.url
                                     : failed.url + QLatin1Char('\n') + failed.localPath);
    QCheckBox* askNoMore = box.addCheckBox(QString::fromUtf8("以降のエラーは確認しない"));
    QPushButton* stop = box.addButton(QString::fromUtf8("はい(&Y)"));
    QPushButton* goOn = box.addButton(QString::fromUtf8("無視(&I)"));
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    placeBesideWindow(box, window);
    box.exec();
    FailureAnswer answer;
    answer.afterFailure = box.clickedButton() == stop ? AfterFailure::Stop : AfterFailure::GoOn;
    answer.askNoMore = answer.afterFailure == AfterFailure::GoOn && askNoMore->isChecked();
    return answer;
}

} // namespace sorvane::dialogs
