#pragma once

#include <QListWidget>

class QStyledItemDelegate;

// A list of text rows, each with a check box. userToggledCheck is emitted only for a
// user's toggle (mouse or space bar), never for a change made in code.
class CheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CheckListBox(QWidget* parent = nullptr);

    void addRow(const QString& text);          // a new unchecked row at the end
    void clearRows();
    QString rowText(int index) const;
    bool isChecked(int index) const;           // only the checked state counts
    void setChecked(int index, bool checked); // a change made in code: raises nothing
    void checkAll(bool checked);             // every row, raises nothing
    void selectRow(int index);            // selects the row and scrolls it into view
    // Rows of one fixed height, drawn with a check box each.
    void setFixedRowHeight(int pixels);

    // Nesting count of beginUpdate/endUpdate: no repaint while open.
    void beginUpdate();
    void endUpdate();

signals:
    void userToggledCheck();

private:
    int updateDepth_ = 0;
    QStyledItemDelegate* rowDelegate_ = nullptr;
};
