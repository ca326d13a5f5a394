#pragma once

#include "download/RunHost.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace sorvane {

// How a run ended, for the front end's summary, and the one tally of its rows.
// A row that a stop (Cancel, a signal, a "stop" answer to another row) ended
// on its way is counted as stopped, not as failed: with the rows never reached
// it is what the run did not get to.
struct RunResult {
    std::int32_t total = 0;     // rows checked when the run began
    std::int32_t processed = 0; // rows that came to their end
    bool cancelled = false;
    QString currentEntry;       // the last checked row the walk reached; after a stop, the row it stopped at
    int fetched = 0;
    int upToDate = 0;
    int failed = 0;             // rows that failed for their own reason
    int stopped = 0;            // rows under way when the run was stopped
    std::int64_t fetchedBytes = 0;
    std::optional<QString> error; // an error that ended the run early
    RowFailureCause errorCause;   // the same as codes

    // Counts a row that has ended (a dry run's Fetched as "would fetch" its announced size).
    void count(const RowOutcome& outcome, bool dryRun = false);
    // Adds another lane's counts.
    void add(const RunResult& lane);
    // Rows that came to an end of their own: fetched, current or failed.
    int reached() const { return fetched + upToDate + failed; }
    // Rows the run did not get to: never started, or stopped on their way.
    int notReached() const { return total - reached(); }
    bool endedEarly() const { return error.has_value() || cancelled; }
};

} // namespace sorvane
