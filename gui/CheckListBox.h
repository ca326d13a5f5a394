#pragma once

#include <QListWidget>

class QIcon;
class QStyledItemDelegate;

namespace sorvane {

// A list of text rows, each with a check box. userToggledCheck is emitted only for a
// user's toggle (mouse or space bar), never for a change made in code.
class CheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CheckListBox(QWidget* parent = nullptr);

    // The rows, rows added inside an update bracket included (hides QListWidget::count).
    int count() const;
    void addRow(const QString& text);          // a new unchecked row at the end
    void clearRows();
    QString rowText(int index) const;
    bool isChecked(int index) const;           // only the checked state counts
    void setChecked(int index, bool checked); // a change made in code: raises nothing
    void checkAll(bool checked);             // every row, raises nothing
    void selectRow(int index);            // selects the row and scrolls it into view
    // While deferred, selectRow leaves the scrolling to scrollToSelectedRow: a
    // run selects rows faster than frames are drawn, and every scroll moves pixels.
    void setScrollDeferred(bool deferred);
    void scrollToSelectedRow();
    // A mark beside the row's text (its text, which the run reads, stays) and its tooltip.
    void setRowMark(int index, const QIcon& icon, const QString& toolTip);
    void clearRowMarks();
    // Rows of one fixed height, drawn with a check box each.
    void setFixedRowHeight(int pixels);

    // Nesting count of beginUpdate/endUpdate: no repaint while open, and rows
    // added meanwhile join the view in one batch (one layout, not one per row)
    // when the bracket closes or when a row is asked for.
    void beginUpdate();
    void endUpdate();

signals:
    void userToggledCheck();
    // A right click on a row asks for its menu.
    void rowMenuRequested(int index, const QPoint& globalPos);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    void flushPending() const;

    int updateDepth_ = 0;
    bool scrollDeferred_ = false;
    int rowToScrollTo_ = -1;
    mutable QStringList pending_;
    QStyledItemDelegate* rowDelegate_ = nullptr;
};

} // namespace sorvane
