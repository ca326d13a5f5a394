#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace sorvane {
class SpaceWrappedLabel;
}

namespace sorvane {

// A message box of the window's own: an icon, the text, an informative text, why something failed, and buttons.
//
// It answers as Qt's message box does: Return presses the default button,
// Escape and the close button press the escape button (or nothing when there
// is none), and a button's mnemonic letter pressed alone presses it. Its texts
// are the properties "text" and "informativeText", as on QMessageBox.
class ReasonMessageBox : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString informativeText READ informativeText)

public:
    enum class Icon { Information, Warning, Question, Critical };

    ReasonMessageBox(Icon icon, const QString& title, const QString& text, QWidget* parent);

    QString text() const;
    QString informativeText() const;
    // Shown on one line up to the box's width limit; beyond it, broken only at spaces, never inside a word.
    void setInformativeText(const QString& text);

    // Why something failed, in the box's language; where (URLs, paths) beneath
    // it; detail, the library's own text, as the reason's tooltip.
    struct Reason {
        QString text;
        QStringList where;
        QString detail;
    };
    // "理由: <reason>", each <where> on a line of its own, beneath the texts;
    // one block per reason. Nothing when there is nothing to say.
    void setReasons(const QList<Reason>& reasons);
    void setReason(const QString& reason, const QString& where, const QString& detail = QString());

    // A check box beneath the reason (object name "AskNoMore"), unchecked.
    QCheckBox* addCheckBox(const QString& text);
    // Buttons stand in the order they are added, whatever the style's order.
    QPushButton* addButton(const QString& text);
    QPushButton* addOkButton();
    void setDefaultButton(QPushButton* button);
    QPushButton* defaultButton() const { return defaultButton_; }
    void setEscapeButton(QAbstractButton* button);
    // The one set, else the only button.
    QAbstractButton* escapeButton() const;
    // The button that closed the box, if one did.
    QAbstractButton* clickedButton() const { return clickedButton_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fitSize();
    int minimumLayoutWidth();

    QGridLayout* grid_ = nullptr;
    QLabel* iconLabel_ = nullptr;
    QLabel* textLabel_ = nullptr;
    SpaceWrappedLabel* informativeLabel_ = nullptr;
    QLabel* reasonLabel_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QPushButton* defaultButton_ = nullptr;
    QAbstractButton* escapeButton_ = nullptr;
    QAbstractButton* clickedButton_ = nullptr;
};

} // namespace sorvane
