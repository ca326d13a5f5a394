// The one tally of a run's rows, and the lanes' tallies merged.

#include "download/RunResult.h"

#include <gtest/gtest.h>

namespace {

using sorvane::RowFailure;
using sorvane::RowFailureCause;
using sorvane::RowOutcome;
using sorvane::RowResult;
using sorvane::RunResult;

RowOutcome outcome(RowResult result, std::int64_t bytes = 0, RowFailure failure = RowFailure::None)
{
    RowOutcome outcome;
    outcome.result = result;
    outcome.bytes = bytes;
    // The announced size differs from every byte count the test passes in, so a tally shows which
    // of the two was added.
    outcome.serverSize = 50;
    if (failure != RowFailure::None)
        outcome.cause = RowFailureCause::of(failure);
    return outcome;
}

TEST(RunResultTest, AStoppedRowIsNotAFailureButNotReached)
{
    RunResult lane1;
    // Only this lane is given a total; the merged counts below are measured against these 10 rows.
    lane1.total = 10;
    lane1.count(outcome(RowResult::Fetched, 100));
    lane1.count(outcome(RowResult::Failed, 0, RowFailure::Http));
    // Both stopped rows carry the result Failed, so only the Cancelled cause tells them from the
    // Http failure.
    lane1.count(outcome(RowResult::Failed, 0, RowFailure::Cancelled));
    RunResult lane2;
    lane2.count(outcome(RowResult::UpToDate));
    lane2.count(outcome(RowResult::Failed, 0, RowFailure::Cancelled));
    lane2.cancelled = true;

    lane1.add(lane2);
    EXPECT_EQ(lane1.fetched, 1);
    EXPECT_EQ(lane1.fetchedBytes, 100);
    EXPECT_EQ(lane1.upToDate, 1);
    EXPECT_EQ(lane1.failed, 1);
    EXPECT_EQ(lane1.stopped, 2);
    // One fetched, one up to date and one failed make 3; the two stopped rows fall among the
    // remaining 10 - 3 = 7.
    EXPECT_EQ(lane1.reached(), 3);
    EXPECT_EQ(lane1.notReached(), 7);
    EXPECT_TRUE(lane1.endedEarly());

    // A dry run counts what it would fetch at the announced size.
    RunResult dry;
    // The row's own byte count is 0, so the 50 can only come from serverSize.
    dry.count(outcome(RowResult::Fetched, 0), true);
    EXPECT_EQ(dry.fetchedBytes, 50);
}

} // namespace
