#include "gui/CheckListBox.h"

#include "gui/CatalogueModel.h"

#include <QAccessible>
#include <QIcon>
#include <QStyledItemDelegate>

#include <algorithm>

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
    void setHeight(int height) { height_ = height; }

private:
    int height_;
};

} // namespace

CheckListBox::CheckListBox(CatalogueModel& rows, QWidget* parent) : QListView(parent), rows_(rows)
{
    // Rows of one size: the view lays out from one row's size (its last row's), not each row's.
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(LayoutSliceRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setModel(&rows_);
    connect(&rows_, &CatalogueModel::userToggledCheck, this, &CheckListBox::userToggledCheck);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex at = indexAt(pos);
        if (at.isValid())
            emit rowMenuRequested(at.row(), viewport()->mapToGlobal(pos));
    });
}

int CheckListBox::count() const
{
    return rows_.rowCount();
}

void CheckListBox::addRow(const QString& text)
{
    rows_.appendRows({text});
}

void CheckListBox::clearRows()
{
    rowToScrollTo_ = -1;
    rows_.clear();
}

QString CheckListBox::rowText(int index) const
{
    return rows_.text(index);
}

bool CheckListBox::isChecked(int index) const
{
    return rows_.isChecked(index);
}

void CheckListBox::setChecked(int index, bool checked)
{
    rows_.setChecked(index, checked);
}

void CheckListBox::checkAll(bool checked)
{
    rows_.setAllChecked(checked);
}

QIcon CheckListBox::rowMark(int index) const
{
    return rows_.mark(index);
}

QString CheckListBox::rowToolTip(int index) const
{
    return rows_.toolTip(index);
}

void CheckListBox::clearRowMarks()
{
    rows_.clearMarks();
}

QRect CheckListBox::rowRect(int index) const
{
    return visualRect(rows_.index(index));
}

void CheckListBox::selectRow(int index)
{
    // The view scrolls to a new current row by itself unless told not to.
    const bool autoScrolling = hasAutoScroll();
    setAutoScroll(false);
    setCurrentIndex(rows_.index(index));
    setAutoScroll(autoScrolling);
    rowToScrollTo_ = index;
    if (!scrollDeferred_)
        scrollToSelectedRow();
}

void CheckListBox::setScrollDeferred(bool deferred)
{
    scrollDeferred_ = deferred;
    if (!deferred)
        scrollToSelectedRow();
}

void CheckListBox::scrollToSelectedRow()
{
    if (layingOut_)
        return;
    const QModelIndex row = rows_.index(rowToScrollTo_);
    if (!row.isValid()) {
        rowToScrollTo_ = -1;
        return;
    }
    scrollTo(row);
    // A row the layout has not placed yet (its first slice may have just
    // begun) has no place to scroll to: the last slice scrolls to it.
    if (visualRect(row).isValid())
        rowToScrollTo_ = -1;
}

void CheckListBox::setFixedRowHeight(int pixels)
{
    if (rowDelegate_) {
        static_cast<FixedRowDelegate*>(rowDelegate_)->setHeight(pixels);
        return;
    }
    rowDelegate_ = new FixedRowDelegate(pixels, this);
    setItemDelegate(rowDelegate_);
}

bool CheckListBox::lastRowPlaced()
{
    return count() == 0 || rectForIndex(rows_.index(count() - 1)).isValid();
}

void CheckListBox::doItemsLayout()
{
    laidOutRowSize_ = count() > 0 ? sizeHintForIndex(rows_.index(count() - 1)) : QSize();
    // The first slice is placed now, the others on the next turns of the event loop.
    layingOut_ = count() > LayoutSliceRows;
    QListView::doItemsLayout();
    if (layingOut_ && lastRowPlaced())
        endLayingOut();
}

void CheckListBox::timerEvent(QTimerEvent* event)
{
    QListView::timerEvent(event);
    if (layingOut_ && lastRowPlaced())
        endLayingOut();
}

void CheckListBox::endLayingOut()
{
    layingOut_ = false;
    updateGeometries();
    viewport()->update();
    scrollToSelectedRow();
}

// Between slices the scroll bars would follow the rows placed so far, and a
// list scrolled far down would jump to the top at every insertion.
void CheckListBox::updateGeometries()
{
    if (layingOut_)
        return;
    QListView::updateGeometries();
}

// A list view lays out all its rows again at every change of any row's data,
// which at millions of rows is the longest thing the window does. Rows have
// one size, measured on the last row; a check box's state and a tooltip never
// change it, and a mark changes it only where it changes the last row's size.
bool CheckListBox::movesNoRow(const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (roles.isEmpty())
        return false;
    for (const int role : roles) {
        if (role == Qt::CheckStateRole || role == Qt::ToolTipRole)
            continue;
        if (role != Qt::DecorationRole)
            return false;
        if (bottomRight.row() == count() - 1 && sizeHintForIndex(bottomRight) != laidOutRowSize_)
            return false;
    }
    return true;
}

void CheckListBox::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (!movesNoRow(bottomRight, roles)) {
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // What QListView adds to QAbstractItemView's is the new layout alone. The
    // latter finds what to repaint by measuring every row of the range (a run's
    // marks span the whole list): the rows on show are all it needs, unless an
    // assistive tool is told of the whole range.
    if (topLeft == bottomRight || QAccessible::isActive()) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (!top.isValid()) {
        viewport()->update(); // no placed row on show: what is shown is repainted
        return;
    }
    QModelIndex bottom = indexAt(QPoint(1, viewport()->height() - 1));
    if (!bottom.isValid())
        bottom = rows_.index(count() - 1);
    const int first = std::max(topLeft.row(), top.row());
    const int last = std::min(bottomRight.row(), bottom.row());
    if (first <= last)
        QAbstractItemView::dataChanged(rows_.index(first), rows_.index(last), roles);
}

} // namespace sorvane
