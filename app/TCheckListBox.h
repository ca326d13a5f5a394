#pragma once

#include <QListWidget>

class QStyledItemDelegate;

// A list of text rows, each with a check box. ClickCheck is emitted only for a
// user's toggle (mouse or space bar), never for a change made in code.
class TCheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TCheckListBox(QWidget* parent = nullptr);

    int Count() const { return count(); }
    void Add(const QString& text);           // a new unchecked row at the end
    void Clear();
    QString Text(int index) const;
    bool Checked(int index) const;           // only the checked state counts
    void SetChecked(int index, bool checked); // a change made in code: raises nothing
    void CheckAll(bool checked);             // every row, raises nothing
    void SetItemIndex(int index);            // selects the row and scrolls it into view
    // Rows of one fixed height, drawn with a check box each.
    void SetFixedRowHeight(int pixels);

    // Nesting count of BeginUpdate/EndUpdate: no repaint while open.
    void BeginUpdate();
    void EndUpdate();

signals:
    void ClickCheck();

private:
    int updateDepth_ = 0;
    QStyledItemDelegate* rowDelegate_ = nullptr;
};
