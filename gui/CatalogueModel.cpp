/*
 * Keeps the list's rows in fixed-size blocks and answers a view's questions about them. A row
 * enters through stageRow, which raises stored_, and becomes visible when tellStagedRows raises
 * told_ to match. The readers and setters that take a row check it against told_, so a staged row
 * reads as absent. Check changes are announced at once, while setOutcome only widens a range that
 * tellMarks later announces.
 */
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

QModelIndex CatalogueModel::index(int row, int column, const QModelIndex& parent) const
{
    // A row outside the told ones gives an invalid index, so callers may pass -1 or one past the
    // end.
    return !parent.isValid() && column == 0 && holds(row) ? createIndex(row, 0) : QModelIndex();
}

int CatalogueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(told_);
}

QVariant CatalogueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !holds(index.row()))
        return {};
    const Row& row = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return textView(index.row()).toString();
    case Qt::CheckStateRole:
        return checkState(row.checked);
    case Qt::DecorationRole:
        // Marks are numbered from 1 so that 0 can mean none: a row holding 3 shows marks_[2].
        return row.mark == 0 ? QVariant() : QVariant(marks_[row.mark - 1]);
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
    Row& row = rowAt(index.row());
    // An unchanged state counts as handled, but raises neither the view's notification nor
    // userToggledCheck.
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
    for (const QString& text : texts)
        stageRow(text);
    tellStagedRows();
}

void CatalogueModel::stageRow(QStringView text)
{
    // Also true for the empty model (0 == 0), so the first row opens the first block; the next
    // opens at row 65536. Dividing a row by ChunkRows finds its block only because each block is
    // filled before another starts.
    if (stored_ == chunks_.size() * ChunkRows) {
        // A full block keeps what it holds; its text gives back its growth room once.
        if (!chunks_.empty())
            chunks_.back().texts.squeeze();
        Chunk& fresh = chunks_.emplace_back();
        fresh.rows.reserve(ChunkRows);
        fresh.textEnds.reserve(ChunkRows);
    }
    Chunk& chunk = chunks_.back();
    chunk.texts.append(text);
    chunk.textEnds.push_back(chunk.texts.size());
    chunk.rows.emplace_back();
    ++stored_;
}

void CatalogueModel::tellStagedRows()
{
    // Without this an empty batch would announce an insertion whose last row comes before its
    // first.
    if (stored_ == told_)
        return;
    // With 10 rows told and 13 stored, rows 10 to 12 are announced. told_ must rise between the
    // two calls, since rowCount() reads it and views expect the old count before and the new one
    // after.
    beginInsertRows(QModelIndex(), static_cast<int>(told_), static_cast<int>(stored_) - 1);
    told_ = stored_;
    endInsertRows();
}

void CatalogueModel::shrinkToFit()
{
    if (chunks_.empty())
        return;
    Chunk& last = chunks_.back();
    last.texts.squeeze();
    last.rows.shrink_to_fit();
    last.textEnds.shrink_to_fit();
}

QStringView CatalogueModel::textView(int row) const
{
    const Chunk& chunk = chunks_[static_cast<std::size_t>(row) / ChunkRows];
    const std::size_t at = static_cast<std::size_t>(row) % ChunkRows;
    // A text starts where the previous one ends. With "ab" and "cde" the ends are 2 and 5, so row
    // 1 takes 3 characters from 2; a block's first row has no predecessor and starts at 0. The
    // view points into the block's string, so it must not be kept across an append to that block.
    const qsizetype start = at == 0 ? 0 : chunk.textEnds[at - 1];
    return QStringView(chunk.texts).sliced(start, chunk.textEnds[at] - start);
}

template <typename Visit>
void CatalogueModel::forEachRow(Visit visit)
{
    // Counts down the told rows so that staged ones are skipped: with 70000 told, the first block
    // gives 65536 and the second 4464, whatever else it holds.
    std::size_t left = told_;
    for (Chunk& chunk : chunks_) {
        const std::size_t rows = std::min(left, chunk.rows.size());
        for (std::size_t i = 0; i < rows; ++i)
            visit(chunk.rows[i]);
        left -= rows;
    }
}

void CatalogueModel::clear()
{
    beginResetModel();
    chunks_ = {};
    stored_ = told_ = 0;
    failedToolTips_.clear();
    marked_ = false;
    // The untold range names rows that are now gone, so a later tellMarks() must find nothing to
    // announce.
    untoldFirst_ = untoldLast_ = -1;
    endResetModel();
}

QString CatalogueModel::text(int row) const
{
    return holds(row) ? textView(row).toString() : QString();
}

bool CatalogueModel::isChecked(int row) const
{
    return holds(row) && rowAt(row).checked;
}

bool CatalogueModel::anyChecked() const
{
    std::size_t left = told_;
    for (const Chunk& chunk : chunks_) {
        const std::size_t rows = std::min(left, chunk.rows.size());
        if (std::any_of(chunk.rows.begin(), chunk.rows.begin() + static_cast<std::ptrdiff_t>(rows),
                        [](const Row& row) { return row.checked; }))
            return true;
        left -= rows;
    }
    return false;
}

void CatalogueModel::setChecked(int row, bool checked)
{
    if (!holds(row))
        return;
    rowAt(row).checked = checked;
    tellChanged(row, row, Qt::CheckStateRole);
}

void CatalogueModel::setAllChecked(bool checked)
{
    forEachRow([checked](Row& row) { row.checked = checked; });
    // With no rows the last index is -1, and tellChanged drops the empty range.
    tellChanged(0, rowCount() - 1, Qt::CheckStateRole);
}

void CatalogueModel::setOutcome(int row, const QIcon& mark, const RowOutcome& outcome)
{
    if (!holds(row))
        return;
    Row& marked = rowAt(row);
    if (mark.isNull()) {
        marked.mark = 0;
    } else {
        // A run shows a handful of marks: each is kept once, the rows name it.
        const auto known = std::find_if(marks_.cbegin(), marks_.cend(),
                                        [&mark](const QIcon& icon) { return icon.cacheKey() == mark.cacheKey(); });
        // Taken before push_back, which may invalidate the iterator. For an unknown icon it equals
        // the old size, which is where the icon lands: with two marks kept, a third gets position
        // 2 and the row stores 3.
        const qsizetype at = known - marks_.cbegin();
        if (known == marks_.cend())
            marks_.push_back(mark);
        marked.mark = static_cast<std::uint16_t>(at + 1);
    }
    marked.result = outcome.result;
    marked.bytes = outcome.bytes;
    marked.serverDate = outcome.serverDate;
    // The row has no field for a failure's details, so its tooltip is worded now. Any other result
    // removes the text an earlier failure left for this row.
    if (outcome.result == RowResult::Failed)
        failedToolTips_.insert(row, RunWording::outcomeToolTip(outcome));
    else
        failedToolTips_.remove(row);
    marked_ = true;
    // One range covers all marks since the last telling, with unmarked rows between them: marking
    // 5, 2 and 9 gives 2 to 9.
    untoldFirst_ = untoldFirst_ < 0 ? row : std::min(untoldFirst_, row);
    untoldLast_ = std::max(untoldLast_, row);
}

void CatalogueModel::tellMarks()
{
    if (untoldFirst_ < 0)
        return;
    // The range is reset before the signal goes out, so a mark set by a receiver starts a new
    // range instead of being lost.
    const int first = std::exchange(untoldFirst_, -1);
    const int last = std::exchange(untoldLast_, -1);
    emit dataChanged(index(first), index(last), {Qt::DecorationRole, Qt::ToolTipRole});
}

QIcon CatalogueModel::mark(int row) const
{
    if (!holds(row) || rowAt(row).mark == 0)
        return QIcon();
    return marks_[rowAt(row).mark - 1];
}

QString CatalogueModel::toolTip(int row) const
{
    if (!holds(row))
        return {};
    const Row& marked = rowAt(row);
    // The mark decides whether there is a tooltip at all, so a row whose outcome came with a null
    // icon has none.
    if (marked.mark == 0)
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
    // Result, size and date stay in the row, but toolTip() ignores them once the mark is 0.
    forEachRow([](Row& row) { row.mark = 0; });
    failedToolTips_.clear();
    marked_ = false;
    // Marks not yet told need no telling of their own: the change below spans the whole list.
    untoldFirst_ = untoldLast_ = -1;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole, Qt::ToolTipRole});
}

void CatalogueModel::tellChanged(int first, int last, int role)
{
    if (first > last)
        return;
    emit dataChanged(index(first), index(last), {role});
}

} // namespace sorvane
