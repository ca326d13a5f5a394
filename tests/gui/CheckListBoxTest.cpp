// The catalogue's list on the real view (offscreen): which changes lay all
// its rows out again, and a long list placed slice by slice with the event
// loop served between the slices.

#include "gui/CatalogueModel.h"
#include "gui/CheckListBox.h"
#include "gui/OutcomeMarks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using sorvane::CatalogueModel;
using sorvane::CheckListBox;

namespace {

// Counts the layouts of every row the view runs, the rows it measures and
// the paints of its viewport.
class CountedLayoutList : public CheckListBox {
public:
    explicit CountedLayoutList(CatalogueModel& rows) : CheckListBox(rows) { viewport()->installEventFilter(this); }
    void doItemsLayout() override
    {
        ++layouts;
        CheckListBox::doItemsLayout();
    }
    QRect visualRect(const QModelIndex& index) const override
    {
        ++measured;
        return CheckListBox::visualRect(index);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == viewport() && event->type() == QEvent::Paint)
            ++paints;
        return CheckListBox::eventFilter(watched, event);
    }
    int layouts = 0;
    mutable int measured = 0;
    int paints = 0;
};

QStringList listEntries(int count)
{
    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i)
        texts << QStringLiteral("Tarvo\\zip\\%1_Row.zip").arg(i, 7, 10, QLatin1Char('0'));
    return texts;
}

// Serves the event loop until a timer posted now has fired twice: what a
// change scheduled for the next turns (a layout, a paint) has run by then.
void serveTwoTurns()
{
    int turns = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&turns] { ++turns; });
    turn.start();
    EXPECT_TRUE(QTest::qWaitFor([&turns] { return turns >= 2; }, 5000));
}

void showList(CheckListBox& list, int width = 300)
{
    list.setFixedRowHeight(15);
    list.resize(width, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
}

sorvane::RowOutcome outcomeOf(int row, sorvane::RowResult result)
{
    sorvane::RowOutcome outcome;
    outcome.row = row;
    outcome.result = result;
    outcome.bytes = 1234;
    return outcome;
}

} // namespace

TEST(CheckListBox, ChangesThatMoveNoRowAreShownWithoutLayingOutTheRows)
{
    CatalogueModel rows;
    CountedLayoutList list(rows);
    // Narrower than a row: the rows are as wide as the size they all take.
    showList(list, 150);
    // As many rows as one slice of the layout takes at most.
    rows.appendRows(listEntries(100000));
    ASSERT_TRUE(QTest::qWaitFor([&list] { return list.layouts > 0; }, 5000));
    serveTwoTurns();
    sorvane::OutcomeMarks marks;
    const int last = rows.rowCount() - 1;

    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"one check box", [&] { rows.setChecked(3, true); }},
        {"a user's toggle", [&] { rows.setData(rows.index(4), Qt::Checked, Qt::CheckStateRole); }},
        {"every check box", [&] { rows.setAllChecked(true); }},
        {"a mark on a row above the last",
         [&] {
             rows.setOutcome(7, marks.forResult(sorvane::RowResult::Fetched), outcomeOf(7, sorvane::RowResult::Fetched));
             rows.tellMarks();
         }},
        {"a failed row's mark and tooltip",
         [&] {
             rows.setOutcome(8, marks.forResult(sorvane::RowResult::Failed), outcomeOf(8, sorvane::RowResult::Failed));
             rows.tellMarks();
         }},
        {"the marks cleared", [&] { rows.clearMarks(); }},
    };
    for (const auto& change : changes) {
        list.layouts = 0;
        list.paints = 0;
        list.measured = 0;
        change.make();
        serveTwoTurns();
        EXPECT_EQ(list.layouts, 0) << change.change;
        EXPECT_GT(list.paints, 0) << change.change << ": the view was not told";
        // A change of every row costs what the rows on show cost, not what all of them do.
        EXPECT_LT(list.measured, 1000) << change.change;
    }

    // Every row takes the last row's size: its mark widens them all, which takes a layout.
    const int widthUnmarked = list.rowRect(0).width();
    ASSERT_GT(widthUnmarked, list.viewport()->width());
    list.layouts = 0;
    rows.setOutcome(last, marks.forResult(sorvane::RowResult::UpToDate), outcomeOf(last, sorvane::RowResult::UpToDate));
    rows.tellMarks();
    serveTwoTurns();
    EXPECT_GT(list.layouts, 0);
    EXPECT_GT(list.rowRect(0).width(), widthUnmarked);
    EXPECT_EQ(list.rowRect(0).width(), list.sizeHintForIndex(rows.index(last)).width());
}

TEST(CheckListBox, ALongListIsPlacedInSlicesWithTheEventLoopServedBetween)
{
    CatalogueModel rows;
    CheckListBox list(rows);
    showList(list);
    // Far more rows than one slice of the layout takes.
    constexpr int Rows = 400000;
    rows.appendRows(listEntries(Rows));
    list.selectRow(Rows - 1); // asked for before the row has its place

    int turnsUnplaced = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (!list.rowRect(Rows - 1).isValid())
            ++turnsUnplaced;
    });
    turn.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.rowRect(Rows - 1).isValid(); }, 20000));
    EXPECT_GE(turnsUnplaced, 2) << "the rows were placed in one go, the loop waiting";
    // The selection scrolled to its row once the row was placed.
    serveTwoTurns();
    EXPECT_TRUE(list.viewport()->rect().intersects(list.rowRect(Rows - 1)));
    EXPECT_EQ(list.currentRow(), Rows - 1);

    // Rows added to a list scrolled to its end: while they are placed the
    // view stays where it was, not at the rows placed so far.
    QScrollBar& bar = *list.verticalScrollBar();
    const int atEnd = bar.value();
    ASSERT_GT(atEnd, 0);
    int lowest = atEnd;
    QObject::connect(&turn, &QTimer::timeout, [&] { lowest = std::min(lowest, bar.value()); });
    rows.appendRows(listEntries(10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.rowRect(Rows + 9).isValid(); }, 20000));
    serveTwoTurns();
    EXPECT_EQ(lowest, atEnd);
    EXPECT_EQ(bar.value(), atEnd);
    EXPECT_GT(bar.maximum(), atEnd);
}
