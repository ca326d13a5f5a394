#pragma once

#include <QListView>

class QIcon;
class QStyledItemDelegate;

namespace sorvane {

class CatalogueModel;

// The catalogue's rows shown as a list of check boxes, one fixed height each.
// The rows live in the model; the list only shows them and takes the user's
// toggles, which raise userToggledCheck (a change made in code raises nothing).
class CheckListBox : public QListView {
    Q_OBJECT
public:
    explicit CheckListBox(CatalogueModel& rows, QWidget* parent = nullptr);

    CatalogueModel& rows() const { return rows_; }

    // Shorthands for the model's own calls.
    int count() const;
    void addRow(const QString& text); // a new unchecked row at the end
    void clearRows();
    QString rowText(int index) const;
    bool isChecked(int index) const;
    void setChecked(int index, bool checked);
    void checkAll(bool checked);
    QIcon rowMark(int index) const;
    QString rowToolTip(int index) const;
    void clearRowMarks();

    // Where the row stands in the viewport.
    QRect rowRect(int index) const;
    void selectRow(int index); // selects the row and scrolls it into view
    int currentRow() const { return currentIndex().row(); }
    // While deferred, selectRow leaves the scrolling to scrollToSelectedRow: a
    // run selects rows faster than frames are drawn, and every scroll moves pixels.
    void setScrollDeferred(bool deferred);
    void scrollToSelectedRow();
    void setFixedRowHeight(int pixels);

    // A list view places every row again after any insertion, and lays out at
    // most this many rows at a time, serving its events between the slices: a
    // list of millions of rows would otherwise hold the window for its whole layout.
    static constexpr int LayoutSliceRows = 131072;
    // True while the rows are placed slice by slice; the scroll bars keep the
    // range of the last full layout until the last slice.
    bool isLayingOut() const { return layingOut_; }

    void doItemsLayout() override;

signals:
    void userToggledCheck();
    // A right click on a row asks for its menu.
    void rowMenuRequested(int index, const QPoint& globalPos);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void updateGeometries() override;
    void timerEvent(QTimerEvent* event) override;

private:
    bool lastRowPlaced();
    bool movesNoRow(const QModelIndex& bottomRight, const QList<int>& roles);
    void endLayingOut();

    CatalogueModel& rows_;
    bool layingOut_ = false;
    // The size every row takes: the last row's, as the view measured it at its last layout.
    QSize laidOutRowSize_;
    bool scrollDeferred_ = false;
    int rowToScrollTo_ = -1;
    QStyledItemDelegate* rowDelegate_ = nullptr;
};

} // namespace sorvane
