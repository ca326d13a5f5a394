#include "gui/CatalogueModel.h"

#include "gui/RunWording.h"

#include <algorithm>
#include <utility>

namespace sorvane {

namespace {

constexpr Qt::ItemFlags RowFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;

Qt::CheckState checkState(bool checked)
{
    return checked ? Qt::Checked : Qt::Unchecked;
}

} // namespace

CatalogueModel::CatalogueModel(QObject* parent) : QAbstractListModel(parent)
{
}

int CatalogueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant CatalogueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !holds(index.row()))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return textView(index.row()).toString();
    case Qt::CheckStateRole:
        return checkState(row.checked);
    case Qt::DecorationRole:
        return row.mark.isNull() ? QVariant() : QVariant(row.mark);
    case Qt::ToolTipRole: {
        const QString tip = toolTip(index.row());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    default:
        return {};
    }
}

bool CatalogueModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || !holds(index.row()))
        return false;
    const bool checked = value.value<Qt::CheckState>() == Qt::Checked;
    Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (row.checked == checked)
        return true;
    row.checked = checked;
    tellChanged(index.row(), index.row(), Qt::CheckStateRole);
    emit userToggledCheck();
    return true;
}

Qt::ItemFlags CatalogueModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? RowFlags : Qt::NoItemFlags;
}

void CatalogueModel::appendRows(const QStringList& texts)
{
    if (texts.isEmpty())
        return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(texts.size()) - 1);
    rows_.resize(rows_.size() + static_cast<std::size_t>(texts.size()));
    textEnds_.reserve(rows_.size());
    for (const QString& text : texts) {
        texts_ += text;
        textEnds_.push_back(texts_.size());
    }
    endInsertRows();
}

void CatalogueModel::shrinkToFit()
{
    texts_.squeeze();
    rows_.shrink_to_fit();
    textEnds_.shrink_to_fit();
}

QStringView CatalogueModel::textView(int row) const
{
    const auto at = static_cast<std::size_t>(row);
    const qsizetype start = at == 0 ? 0 : textEnds_[at - 1];
    return QStringView(texts_).sliced(start, textEnds_[at] - start);
}

void CatalogueModel::clear()
{
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    texts_ = QString();
    textEnds_ = {};
    failedToolTips_.clear();
    marked_ = false;
    untoldFirst_ = untoldLast_ = -1;
    endResetModel();
}

QString CatalogueModel::text(int row) const
{
    return holds(row) ? textView(row).toString() : QString();
}

bool CatalogueModel::isChecked(int row) const
{
    return holds(row) && rows_[static_cast<std::size_t>(row)].checked;
}

bool CatalogueModel::anyChecked() const
{
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.checked; });
}

void CatalogueModel::setChecked(int row, bool checked)
{
    if (!holds(row))
        return;
    rows_[static_cast<std::size_t>(row)].checked = checked;
    tellChanged(row, row, Qt::CheckStateRole);
}

void CatalogueModel::setAllChecked(bool checked)
{
    for (Row& row : rows_)
        row.checked = checked;
    tellChanged(0, rowCount() - 1, Qt::CheckStateRole);
}

void CatalogueModel::setOutcome(int row, const QIcon& mark, const RowOutcome& outcome)
{
    if (!holds(row))
        return;
    Row& marked = rows_[static_cast<std::size_t>(row)];
    marked.mark = mark;
    marked.result = outcome.result;
    marked.bytes = outcome.bytes;
    marked.serverDate = outcome.serverDate;
    if (outcome.result == RowResult::Failed)
        failedToolTips_.insert(row, RunWording::outcomeToolTip(outcome));
    else
        failedToolTips_.remove(row);
    marked_ = true;
    untoldFirst_ = untoldFirst_ < 0 ? row : std::min(untoldFirst_, row);
    untoldLast_ = std::max(untoldLast_, row);
}

void CatalogueModel::tellMarks()
{
    if (untoldFirst_ < 0)
        return;
    const int first = std::exchange(untoldFirst_, -1);
    const int last = std::exchange(untoldLast_, -1);
    emit dataChanged(index(first), index(last), {Qt::DecorationRole, Qt::ToolTipRole});
}

QIcon CatalogueModel::mark(int row) const
{
    return holds(row) ? rows_[static_cast<std::size_t>(row)].mark : QIcon();
}

QString CatalogueModel::toolTip(int row) const
{
    if (!holds(row))
        return {};
    const Row& marked = rows_[static_cast<std::size_t>(row)];
    if (marked.mark.isNull())
        return {};
    if (marked.result == RowResult::Failed)
        return failedToolTips_.value(row);
    RowOutcome outcome;
    outcome.result = marked.result;
    outcome.bytes = marked.bytes;
    outcome.serverDate = marked.serverDate;
    return RunWording::outcomeToolTip(outcome);
}

void CatalogueModel::clearMarks()
{
    // A run clears the marks of the last one: a list without any costs no pass.
    if (!marked_)
        return;
    for (Row& row : rows_)
        row.mark = QIcon();
    failedToolTips_.clear();
    marked_ = false;
    untoldFirst_ = untoldLast_ = -1;
    if (!rows_.empty())
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole, Qt::ToolTipRole});
}

void CatalogueModel::tellChanged(int first, int last, int role)
{
    if (first > last)
        return;
    emit dataChanged(index(first), index(last), {role});
}

} // namespace sorvane
