#pragma once

#include "download/RunLog.h"

#include <QString>

#include <atomic>

namespace sorvane {

struct RunResult;

// The run log's record of one sorvane-mirror run: a start line when the run
// begins, the lines the command adds (a catalogue page that failed, a wait
// for the folder) and one end line with the counts and the exit status,
// however the run ends. The rows' own lines come from the run's host.
class RunRecord {
public:
    RunRecord(const QString& site, const QString& saveFolder);
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    ~RunRecord() = default;

    // A line of the run, written at once.
    void note(const QString& line);
    // The end line; only the first call writes.
    void end(int exitStatus, const RunResult& result, const QString& why = {});
    // The end line of a run a signal ends before its engine started: called on
    // the signal's thread, it writes through a log of its own.
    void endBySignal(int exitStatus, int signal);

private:
    RunLog log_;
    std::atomic<bool> ended_ {false};
};

} // namespace sorvane
