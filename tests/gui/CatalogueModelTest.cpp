// The catalogue's rows: rows staged as they are read and told to the views
// in one insertion, kept in blocks whose edges every read crosses unharmed.

#include "gui/CatalogueModel.h"
#include "gui/OutcomeMarks.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using sorvane::CatalogueModel;

namespace {

QString stagedEntry(int row)
{
    return QStringLiteral("Tarvo\\zip\\%1.zip").arg(QString(row % 7 + 1, QLatin1Char('a')) + QString::number(row));
}

} // namespace

TEST(CatalogueModel, StagedRowsStayUnseenUntilToldInOneInsertion)
{
    CatalogueModel rows;
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    // Across two block edges (a block holds 65,536 rows), texts of differing lengths.
    constexpr int Rows = 2 * 65536 + 3;
    for (int row = 0; row < Rows; ++row)
        rows.stageRow(stagedEntry(row));
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(rows.stagedRowCount(), Rows);
    EXPECT_TRUE(rows.text(0).isEmpty());
    EXPECT_EQ(inserted.count(), 0);

    rows.tellStagedRows();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), Rows - 1);
    EXPECT_EQ(rows.rowCount(), Rows);
    EXPECT_EQ(rows.stagedRowCount(), 0);
    for (const int row : {0, 1, 65535, 65536, 65537, 131071, 131072, Rows - 1}) {
        EXPECT_EQ(rows.text(row), stagedEntry(row)) << row;
        EXPECT_EQ(rows.data(rows.index(row), Qt::DisplayRole).toString(), stagedEntry(row)) << row;
        EXPECT_FALSE(rows.isChecked(row)) << row;
    }
    EXPECT_TRUE(rows.text(Rows).isEmpty());

    // Telling again with nothing staged tells nothing; a row staged after is told alone.
    rows.tellStagedRows();
    EXPECT_EQ(inserted.count(), 1);
    rows.stageRow(u"Tarvo/kitpack/ButtonKit.zip");
    rows.appendRows({QStringLiteral("Tarvo/kitpack/ChartKit.zip")});
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), Rows);
    EXPECT_EQ(inserted[1][2].toInt(), Rows + 1);
    EXPECT_EQ(rows.text(Rows), "Tarvo/kitpack/ButtonKit.zip");
    EXPECT_EQ(rows.text(Rows + 1), "Tarvo/kitpack/ChartKit.zip");

    // Checks and marks on both sides of an edge.
    sorvane::OutcomeMarks marks;
    rows.setChecked(65536, true);
    EXPECT_TRUE(rows.isChecked(65536));
    EXPECT_FALSE(rows.isChecked(65535));
    sorvane::RowOutcome failed;
    failed.row = 65535;
    failed.reason = QStringLiteral("404 Not Found");
    rows.setOutcome(65535, marks.forResult(sorvane::RowResult::Failed), failed);
    sorvane::RowOutcome fetched;
    fetched.row = 65536;
    fetched.result = sorvane::RowResult::Fetched;
    fetched.bytes = 10;
    rows.setOutcome(65536, marks.forResult(sorvane::RowResult::Fetched), fetched);
    EXPECT_EQ(rows.mark(65535).cacheKey(), marks.forResult(sorvane::RowResult::Failed).cacheKey());
    EXPECT_EQ(rows.mark(65536).cacheKey(), marks.forResult(sorvane::RowResult::Fetched).cacheKey());
    EXPECT_TRUE(rows.mark(65537).isNull());
    EXPECT_FALSE(rows.toolTip(65535).isEmpty());
    rows.setAllChecked(true);
    EXPECT_TRUE(rows.isChecked(Rows + 1));
    rows.clearMarks();
    EXPECT_TRUE(rows.mark(65536).isNull());

    rows.stageRow(u"staged, then cleared");
    rows.clear();
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(rows.stagedRowCount(), 0);
    rows.tellStagedRows();
    EXPECT_EQ(rows.rowCount(), 0);
}
