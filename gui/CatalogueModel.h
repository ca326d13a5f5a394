#pragma once

#include "download/RunHost.h"

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane {

// The catalogue's rows: each an entry's text, its check state and, after a
// run, its outcome's mark and tooltip. The window's list shows it; the run
// reads it. Changes made in code raise no signal of their own (only the
// model's change notifications, which every view needs); a user's toggle
// through a view raises userToggledCheck.
class CatalogueModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CatalogueModel(QObject* parent = nullptr);

    // As QAbstractListModel's, without its two virtual calls: a view laying out
    // millions of rows asks for an index of each.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The one change a view makes: the user's toggle of a check box.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // New unchecked rows at the end, told to the views as one insertion.
    void appendRows(const QStringList& texts);
    // A row kept at the end but not yet told to the views (nor counted, nor
    // read): rows read one by one join the list in batches, each told at once
    // by tellStagedRows(), which costs the same for one row or millions.
    void stageRow(QStringView text);
    void tellStagedRows();
    int stagedRowCount() const { return static_cast<int>(stored_ - told_); }
    // Gives back what the texts' storage holds beyond them (after the last batch).
    void shrinkToFit();
    void clear();

    // An index outside the rows reads as an empty, unchecked row.
    QString text(int row) const;
    bool isChecked(int row) const;
    bool anyChecked() const;
    void setChecked(int row, bool checked);
    void setAllChecked(bool checked);

    // A run's outcome for the row: a mark beside its text (the text, which the
    // run reads, stays) and a tooltip, worded when it is asked for from what
    // the row keeps (its result, size and date; a failure's worded reason).
    // The views learn of marks in batches, at tellMarks(): a list view lays
    // out all its rows again at every change it is told of, and a run marks
    // rows faster than frames are drawn.
    void setOutcome(int row, const QIcon& mark, const RowOutcome& outcome);
    // Tells the views of the marks set since the last time, as one change.
    void tellMarks();
    QIcon mark(int row) const;
    QString toolTip(int row) const;
    void clearMarks();

signals:
    void userToggledCheck();

private:
    // A row's outcome takes a few numbers, not its tooltip's text: at 100,000
    // rows the texts would be the model's largest part. Its mark is an index
    // into marks_: a row holds no object that needs destroying.
    struct Row {
        std::int64_t bytes = 0;
        std::optional<std::chrono::sys_seconds> serverDate;
        RowResult result = RowResult::Failed;
        std::uint16_t mark = 0; // 1 + its index in marks_; 0 until a run reached the row
        bool checked = false;
    };
    // The rows in blocks of ChunkRows: a block, once full, is never moved or
    // copied, so a list of millions grows and shrinks without copying them all
    // on the window thread. Each block keeps its rows' texts one after the
    // other in one string: no allocation of its own per row (the parser's
    // strings, made on its threads amid its scratch, would keep that memory
    // from going back), and no header per row.
    static constexpr std::size_t ChunkRows = 65536;
    struct Chunk {
        std::vector<Row> rows;
        QString texts;
        std::vector<qsizetype> textEnds; // where each row's text ends in texts
    };

    bool holds(int row) const { return row >= 0 && static_cast<std::size_t>(row) < told_; }
    Row& rowAt(int row) { return chunks_[static_cast<std::size_t>(row) / ChunkRows].rows[static_cast<std::size_t>(row) % ChunkRows]; }
    const Row& rowAt(int row) const { return chunks_[static_cast<std::size_t>(row) / ChunkRows].rows[static_cast<std::size_t>(row) % ChunkRows]; }
    template <typename Visit>
    void forEachRow(Visit visit);
    QStringView textView(int row) const;
    void tellChanged(int first, int last, int role);

    std::vector<Chunk> chunks_;
    std::size_t stored_ = 0; // rows kept, staged ones too
    std::size_t told_ = 0;   // rows the views know of: rowCount()
    QList<QIcon> marks_;     // the distinct marks rows carry
    QHash<int, QString> failedToolTips_; // a failed row's tooltip, with its reason and URL
    bool marked_ = false; // some row carries a mark or a tooltip
    int untoldFirst_ = -1; // the rows marked since the views were last told
    int untoldLast_ = -1;
};

} // namespace sorvane
