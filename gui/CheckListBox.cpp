#include "gui/CheckListBox.h"

#include <QSignalBlocker>
#include <QStyledItemDelegate>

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

} // namespace

CheckListBox::CheckListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    // itemChanged also fires for changes made in code; those run under a
    // QSignalBlocker, so what reaches userToggledCheck is the user's own toggle.
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem*) { emit userToggledCheck(); });
}

void CheckListBox::addRow(const QString& text)
{
    auto* item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    const QSignalBlocker blocker(this);
    addItem(item);
}

void CheckListBox::clearRows()
{
    const QSignalBlocker blocker(this);
    clear();
}

QString CheckListBox::rowText(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? it->text() : QString();
}

bool CheckListBox::isChecked(int index) const
{
    const QListWidgetItem* it = item(index);
    return it && it->checkState() == Qt::Checked;
}

void CheckListBox::setChecked(int index, bool checked)
{
    QListWidgetItem* it = item(index);
    if (!it)
        return;
    const QSignalBlocker blocker(this);
    it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    viewport()->update();
}

void CheckListBox::checkAll(bool checked)
{
    const QSignalBlocker blocker(this);
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < count(); ++i)
        item(i)->setCheckState(state);
    viewport()->update();
}

void CheckListBox::selectRow(int index)
{
    const QSignalBlocker blocker(this);
    setCurrentRow(index);
    if (QListWidgetItem* it = item(index))
        scrollToItem(it);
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
        setUpdatesEnabled(true);
        viewport()->update();
    }
}
