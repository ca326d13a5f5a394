#include "gui/RunDialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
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

// Why a row or a run failed, beneath the box's own texts, which stay as they are.
void addReason(QMessageBox& box, const QString& reason, const QString& where)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid || (reason.isEmpty() && where.isEmpty()))
        return;
    auto* label = new QLabel(QString::fromUtf8("理由: ") + reason + (where.isEmpty() ? QString() : QLatin1Char('\n') + where), &box);
    label->setObjectName("FailureReason");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(360);
    // Above the buttons, which take the grid's last row.
    auto* buttons = box.findChild<QDialogButtonBox*>();
    const int buttonsAt = buttons ? grid->indexOf(buttons) : -1;
    if (buttonsAt < 0) {
        grid->addWidget(label, grid->rowCount(), 1, 1, grid->columnCount() - 1);
        return;
    }
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(buttonsAt, &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(buttons);
    grid->addWidget(label, row, 1, 1, grid->columnCount() - 1);
    grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
}

} // namespace

void showInformation(QWidget& window, const QString& text, const QString& details)
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8("情報"), text, QMessageBox::Ok, &window);
    box.setObjectName("InformationBox");
    if (!details.isEmpty())
        box.setInformativeText(details);
    box.setDefaultButton(QMessageBox::Ok);
    placeBesideWindow(box, window);
    box.exec();
}

void showError(QWidget& window, const QString& message, const QString& where)
{
    QString text = message;
    if (!text.isEmpty() && text.back() > QChar('.'))
        text += '.';
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok, &window);
    box.setObjectName("ErrorBox");
    addReason(box, QString(), where);
    // Not moved: the toolkit centres it over the window.
    box.exec();
}

AfterFailure askAfterFailure(QWidget& window, const RowOutcome& failed)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8("確認"),
                    failed.entry + QStringLiteral("\r\n") + QString::fromUtf8("のダウンロードに失敗しました"),
                    QMessageBox::NoButton, &window);
    box.setObjectName("FailurePrompt");
    box.setInformativeText(QString::fromUtf8("以降のダウンロードを中止しますか ?"));
    // The local path only when the reason does not name it already.
    addReason(box, failed.reason, failed.localPath.isEmpty() || failed.reason.contains(failed.localPath)
                                      ? failed.url
                                      : failed.url + QLatin1Char('\n') + failed.localPath);
    // One role for both keeps them in this order whatever the style's button order.
    QPushButton* stop = box.addButton(QString::fromUtf8("はい(&Y)"), QMessageBox::ActionRole);
    QPushButton* goOn = box.addButton(QString::fromUtf8("無視(&I)"), QMessageBox::ActionRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    placeBesideWindow(box, window);
    box.exec();
    return box.clickedButton() == stop ? AfterFailure::Stop : AfterFailure::GoOn;
}

} // namespace sorvane::dialogs
