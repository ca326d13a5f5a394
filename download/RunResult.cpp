/*
 * Puts each ended row into one of four tallies and sums the tallies of several lanes into one
 * result.
 */
#include "download/RunResult.h"

#include <algorithm>

namespace sorvane {

void RunResult::count(const RowOutcome& outcome, bool dryRun)
{
    switch (outcome.result) {
    case RowResult::Fetched:
        ++fetched;
        // max() turns an unknown announced size, -1, into 0, so it cannot lower the sum.
        fetchedBytes += dryRun ? std::max<std::int64_t>(outcome.serverSize, 0) : outcome.bytes;
        return;
    case RowResult::UpToDate:
        ++upToDate;
        return;
    case RowResult::Failed:
        break;
    }
    if (outcome.stopped())
        ++stopped;
    else
        ++failed;
}

// total, currentEntry and the error stay as they are.
void RunResult::add(const RunResult& lane)
{
    processed += lane.processed;
    fetched += lane.fetched;
    upToDate += lane.upToDate;
    failed += lane.failed;
    stopped += lane.stopped;
    fetchedBytes += lane.fetchedBytes;
    cancelled = cancelled || lane.cancelled;
}

} // namespace sorvane
