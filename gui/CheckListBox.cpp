#include "gui/CheckListBox.h"

#include <QSignalBlocker>
#include <QIcon>
#include <QStyledItemDelegate>

#include <algorithm>
#include <utility>

namespace sorvane {

namespace {

// Gives every row the same height, as an owner-drawn list of fixed rows does.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

QListWidgetItem* newRow(const QString& text)
{
    auto* item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    return item;
}

} // namespace

CheckListBox::CheckListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    // itemChanged also fires for changes made in code; those run under a
    // QSignalBlocker, so what reaches userToggledCheck is the user's own toggle.
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem*) { emit userToggledCheck(); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (const QListWidgetItem* it = itemAt(pos))
            emit rowMenuRequested(row(it), viewport()->mapToGlobal(pos));
    });
}

void CheckListBox::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // The list view lays out every row again after any change of any row: a
    // run that marks and selects row after row would pay a pass over the whole
    // catalogue per row. Rows of one size (the first row gives it) do not move
    // when a later row's check, mark or tooltip changes, so those only repaint.
    static const QList<int> sizeNeutral = {Qt::CheckStateRole, Qt::DecorationRole, Qt::ToolTipRole};
    const bool onlySizeNeutral = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
        return sizeNeutral.contains(role);
    });
    if (uniformItemSizes() && onlySizeNeutral && topLeft.row() > 0)
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    else
        QListWidget::dataChanged(topLeft, bottomRight, roles);
}

void CheckListBox::flushPending() const
{
    if (pending_.isEmpty())
        return;
    // Rows that already exist for every reader; the view only learns of them late.
    auto* self = const_cast<CheckListBox*>(this);
    const QSignalBlocker blocker(self);
    for (const QString& text : std::as_const(pending_))
        self->addItem(newRow(text));
    pending_.clear();
}

int CheckListBox::count() const
{
    flushPending();
    return QListWidget::count();
}

void CheckListBox::addRow(const QString& text)
{
    if (updateDepth_ > 0) {
        pending_ << text;
        return;
    }
    const QSignalBlocker blocker(this);
    addItem(newRow(text));
}

void CheckListBox::clearRows()
{
    const QSignalBlocker blocker(this);
    pending_.clear();
    clear();
}

QString CheckListBox::rowText(int index) const
{
    flushPending();
    const QListWidgetItem* it = item(index);
    return it ? it->text() : QString();
}

bool CheckListBox::isChecked(int index) const
{
    flushPending();
    const QListWidgetItem* it = item(index);
    return it && it->checkState() == Qt::Checked;
}

void CheckListBox::setChecked(int index, bool checked)
{
    flushPending();
    QListWidgetItem* it = item(index);
    if (!it)
        return;
    const QSignalBlocker blocker(this);
    it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    viewport()->update();
}

void CheckListBox::checkAll(bool checked)
{
    flushPending();
    const QSignalBlocker blocker(this);
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < count(); ++i)
        item(i)->setCheckState(state);
    viewport()->update();
}

void CheckListBox::selectRow(int index)
{
    flushPending();
    const QSignalBlocker blocker(this);
    if (!scrollDeferred_) {
        setCurrentRow(index);
        if (QListWidgetItem* it = item(index))
            scrollToItem(it);
        return;
    }
    // The view scrolls to a new current row by itself unless told not to.
    const bool autoScrolling = hasAutoScroll();
    setAutoScroll(false);
    setCurrentRow(index);
    setAutoScroll(autoScrolling);
    rowToScrollTo_ = index;
}

void CheckListBox::setScrollDeferred(bool deferred)
{
    scrollDeferred_ = deferred;
    if (!deferred)
        scrollToSelectedRow();
}

void CheckListBox::scrollToSelectedRow()
{
    const int index = std::exchange(rowToScrollTo_, -1);
    if (index < 0)
        return;
    if (QListWidgetItem* it = item(index))
        scrollToItem(it);
}

void CheckListBox::setRowMark(int index, const QIcon& icon, const QString& toolTip)
{
    flushPending();
    QListWidgetItem* it = item(index);
    if (!it)
        return;
    const QSignalBlocker blocker(this);
    it->setIcon(icon);
    it->setToolTip(toolTip);
}

void CheckListBox::clearRowMarks()
{
    flushPending();
    const QSignalBlocker blocker(this);
    for (int i = 0; i < QListWidget::count(); ++i) {
        item(i)->setIcon(QIcon());
        item(i)->setToolTip(QString());
    }
}

void CheckListBox::setFixedRowHeight(int pixels)
{
    if (!rowDelegate_) {
        rowDelegate_ = new FixedRowDelegate(pixels, this);
        setItemDelegate(rowDelegate_);
    }
    setUniformItemSizes(true);
}

void CheckListBox::beginUpdate()
{
    if (updateDepth_++ == 0)
        setUpdatesEnabled(false);
}

void CheckListBox::endUpdate()
{
    if (updateDepth_ > 0 && --updateDepth_ == 0) {
        flushPending();
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

} // namespace sorvane
