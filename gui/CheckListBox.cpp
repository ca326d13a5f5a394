#include "gui/CheckListBox.h"

#include "gui/CatalogueModel.h"

#include <QIcon>
#include <QStyledItemDelegate>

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
    void setHeight(int height) { height_ = height; }

private:
    int height_;
};

} // namespace

CheckListBox::CheckListBox(CatalogueModel& rows, QWidget* parent) : QListView(parent), rows_(rows)
{
    // Rows of one size: the view lays out from the first row's size, not each row's.
    setUniformItemSizes(true);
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
    const QModelIndex row = rows_.index(index);
    if (!scrollDeferred_) {
        setCurrentIndex(row);
        scrollTo(row);
        return;
    }
    // The view scrolls to a new current row by itself unless told not to.
    const bool autoScrolling = hasAutoScroll();
    setAutoScroll(false);
    setCurrentIndex(row);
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
    const QModelIndex row = rows_.index(index);
    if (row.isValid())
        scrollTo(row);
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

} // namespace sorvane
