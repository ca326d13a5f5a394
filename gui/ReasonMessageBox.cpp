#include "gui/ReasonMessageBox.h"

#include "gui/SpaceWrappedLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace sorvane {

namespace {

// The grid: the icon, a small indent, then the texts; the reason and the buttons beneath.
enum Column { IconColumn = 0, IndentColumn = 1, TextColumn = 2, ColumnCount = 3 };
enum Row { TextRow = 0, InformativeRow = 1, ReasonRow = 2, CheckRow = 3, ButtonRow = 4 };
constexpr int TextRows = 2; // the icon and the indent stand beside both texts

constexpr int IndentWidth = 7;
constexpr int InformativeMargin = 7; // above and below the informative text
constexpr int ReasonMinimumWidth = 360;
constexpr int TitleAllowance = 50;   // the title bar's buttons beside the title
constexpr int WrapWidthLimit = 500;  // a text wider than this (or half the screen) wraps
constexpr int WidthLimit = 1000;     // the box's widest on a large screen...
constexpr int LargeScreenMargin = 480; // ...which leaves this much of the screen beside it
constexpr int SmallScreenWidth = 1024; // up to this a box may be as wide as the screen

QStyle::StandardPixmap standardPixmap(ReasonMessageBox::Icon icon)
{
    switch (icon) {
    case ReasonMessageBox::Icon::Information:
        return QStyle::SP_MessageBoxInformation;
    case ReasonMessageBox::Icon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case ReasonMessageBox::Icon::Question:
        return QStyle::SP_MessageBoxQuestion;
    case ReasonMessageBox::Icon::Critical:
        break;
    }
    return QStyle::SP_MessageBoxCritical;
}

} // namespace

ReasonMessageBox::ReasonMessageBox(Icon icon, const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent, Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setWindowTitle(title);
    setModal(true);
    // In the window's font (and colours), not the desktop's.
    setAttribute(Qt::WA_WindowPropagation);
    const auto textFlags =
        Qt::TextInteractionFlags(style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, this));

    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName("MessageIcon");
    iconLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    iconLabel_->setPixmap(style()->standardIcon(standardPixmap(icon), nullptr, this)
                              .pixmap(QSize(iconSize, iconSize), devicePixelRatio()));

    textLabel_ = new QLabel(text, this);
    textLabel_->setObjectName("MessageText");
    textLabel_->setTextInteractionFlags(textFlags);
    textLabel_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    textLabel_->setOpenExternalLinks(true);

    buttons_ = new QDialogButtonBox(this);
    buttons_->setObjectName("MessageButtons");
    buttons_->setCenterButtons(style()->styleHint(QStyle::SH_MessageBox_CenterButtons, nullptr, this));
    connect(buttons_, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
        clickedButton_ = button;
        done(QDialog::Accepted);
    });

    grid_ = new QGridLayout(this);
    grid_->addWidget(iconLabel_, TextRow, IconColumn, TextRows, 1, Qt::AlignTop);
    grid_->addItem(new QSpacerItem(IndentWidth, 1, QSizePolicy::Fixed, QSizePolicy::Fixed), TextRow, IndentColumn,
                   TextRows, 1);
    grid_->addWidget(textLabel_, TextRow, TextColumn);
    grid_->addWidget(buttons_, ButtonRow, IconColumn, 1, ColumnCount);
    // The box takes its size when shown, from its texts.
    grid_->setSizeConstraint(QLayout::SetNoConstraint);
}

QString ReasonMessageBox::text() const
{
    return textLabel_->text();
}

QString ReasonMessageBox::informativeText() const
{
    // What the box shows, as a screen reader and the clipboard see it.
    return informativeLabel_ ? informativeLabel_->text() : QString();
}

void ReasonMessageBox::setInformativeText(const QString& text)
{
    if (text.isEmpty()) {
        delete informativeLabel_;
        informativeLabel_ = nullptr;
        return;
    }
    if (!informativeLabel_) {
        informativeLabel_ = new SpaceWrappedLabel(this);
        informativeLabel_->setObjectName("InformativeText");
        informativeLabel_->setTextInteractionFlags(textLabel_->textInteractionFlags());
        informativeLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        informativeLabel_->setContentsMargins(0, InformativeMargin, 0, InformativeMargin);
        grid_->addWidget(informativeLabel_, InformativeRow, TextColumn);
    }
    informativeLabel_->setText(text);
}

void ReasonMessageBox::setReason(const QString& reason, const QString& where, const QString& detail)
{
    setReasons({Reason {reason, where.isEmpty() ? QStringList() : QStringList {where}, detail}});
}

void ReasonMessageBox::setReasons(const QList<Reason>& reasons)
{
    QStringList lines;
    QStringList details;
    for (const Reason& r : reasons) {
        if (r.text.isEmpty() && r.where.isEmpty())
            continue;
        lines << QCoreApplication::translate("ReasonMessageBox", "理由: ") + r.text;
        lines << r.where;
        if (!r.detail.isEmpty())
            details << r.detail;
    }
    if (lines.isEmpty())
        return;
    if (!reasonLabel_) {
        reasonLabel_ = new QLabel(this);
        reasonLabel_->setObjectName("FailureReason");
        reasonLabel_->setWordWrap(true);
        reasonLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        reasonLabel_->setMinimumWidth(ReasonMinimumWidth);
        // Under the texts, from the indent on.
        grid_->addWidget(reasonLabel_, ReasonRow, IndentColumn, 1, ColumnCount - IndentColumn);
    }
    reasonLabel_->setText(lines.join(QLatin1Char('\n')));
    reasonLabel_->setToolTip(details.join(QLatin1Char('\n')));
}

QCheckBox* ReasonMessageBox::addCheckBox(const QString& text)
{
    auto* check = new QCheckBox(text, this);
    check->setObjectName("AskNoMore");
    // Under the reason, from the indent on; unchecked.
    grid_->addWidget(check, CheckRow, IndentColumn, 1, ColumnCount - IndentColumn);
    return check;
}

QPushButton* ReasonMessageBox::addButton(const QString& text)
{
    // One role for all keeps them in the order added.
    return buttons_->addButton(text, QDialogButtonBox::ActionRole);
}

QPushButton* ReasonMessageBox::addOkButton()
{
    return buttons_->addButton(QDialogButtonBox::Ok);
}

void ReasonMessageBox::setDefaultButton(QPushButton* button)
{
    defaultButton_ = button;
    if (!button)
        return;
    button->setDefault(true);
    button->setFocus();
}

void ReasonMessageBox::setEscapeButton(QAbstractButton* button)
{
    escapeButton_ = button;
}

QAbstractButton* ReasonMessageBox::escapeButton() const
{
    if (escapeButton_)
        return escapeButton_;
    const QList<QAbstractButton*> all = buttons_->buttons();
    return all.size() == 1 ? all.front() : nullptr;
}

bool ReasonMessageBox::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    // A shown box fits itself again when its contents ask for another layout
    // (a font or the screen changed), from the policies its last fitting left.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        fitSize();
    return handled;
}

void ReasonMessageBox::showEvent(QShowEvent* event)
{
    clickedButton_ = nullptr;
    fitSize();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    QDialog::showEvent(event);
}

void ReasonMessageBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel)) {
        // With no escape button Escape does nothing: the box needs an answer.
        if (QAbstractButton* escape = escapeButton())
            escape->click();
        return;
    }
    if (!(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))) {
        const int key = event->key() & ~Qt::KeyboardModifierMask;
        for (QAbstractButton* button : buttons_->buttons()) {
            const QKeySequence mnemonic = button->shortcut();
            if (key != 0 && !mnemonic.isEmpty() && key == mnemonic[0].key()) {
                button->animateClick();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}

void ReasonMessageBox::closeEvent(QCloseEvent* event)
{
    QAbstractButton* escape = escapeButton();
    if (!escape) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
    if (!clickedButton_)
        clickedButton_ = escape;
}

int ReasonMessageBox::minimumLayoutWidth()
{
    grid_->activate();
    return grid_->totalMinimumSize().width();
}

// The texts stand on one line up to the wrap width; a wider main text wraps.
// The informative text stands on one line up to the width limit; a wider one
// wraps, at its spaces, within the width the rest needs. The box is
// never wider than the width limit (on a small screen, the screen's width).
void ReasonMessageBox::fitSize()
{
    const int screenWidth = screen() ? screen()->availableGeometry().width() : SmallScreenWidth;
    const int wrapWidth = std::min(screenWidth / 2, WrapWidthLimit);
    const int widthLimit = screenWidth <= SmallScreenWidth
                               ? screenWidth
                               : std::min(screenWidth - LargeScreenMargin, WidthLimit);

    textLabel_->setWordWrap(false);
    int oneLineInformative = 0;
    if (informativeLabel_) {
        // The informative text stays on one line when the box can be as wide.
        informativeLabel_->setWordWrap(false);
        informativeLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        oneLineInformative = minimumLayoutWidth();
        informativeLabel_->setWordWrap(true);
        informativeLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    int width = minimumLayoutWidth();
    if (width > wrapWidth) {
        textLabel_->setWordWrap(true);
        width = std::min(std::max(wrapWidth, minimumLayoutWidth()), widthLimit);
    }
    if (informativeLabel_ && oneLineInformative <= widthLimit)
        width = std::max(width, oneLineInformative);
    if (informativeLabel_) {
        textLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        informativeLabel_->setSizePolicy(policy);
        width = std::min(std::max(width, minimumLayoutWidth()), widthLimit);
        policy.setHeightForWidth(textLabel_->wordWrap());
        textLabel_->setSizePolicy(policy);
    }
    const QFontMetrics titleMetrics(QApplication::font("QMdiSubWindowTitleBar"));
    width = std::max(width, std::min(titleMetrics.horizontalAdvance(windowTitle()) + TitleAllowance, widthLimit));

    grid_->activate();
    const int height =
        grid_->hasHeightForWidth() ? grid_->totalHeightForWidth(width) : grid_->totalMinimumSize().height();
    setFixedSize(width, height);
    // The size is set; the layout's own request would only repeat it.
    QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
}

} // namespace sorvane
