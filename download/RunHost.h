#pragma once

#include "net/HttpAnswer.h"
#include "net/RetryPolicy.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace sorvane {

enum class RowResult { Fetched, UpToDate, Failed };

// What the front end answers after a failed row.
enum class AfterFailure { Stop, GoOn };

// Why a row failed, as codes: a front end words its reasons from these in its
// own language; RowOutcome::reason stays the engine's text (the log, a tooltip).
enum class RowFailure {
    None,
    Http,                    // the request failed: httpKind and httpStatus say how
    TooManyRedirects,        // the redirect answer at the limit (httpStatus)
    RedirectWithoutLocation, // a redirect that names no target (httpStatus)
    EntryLeavesSaveFolder,   // the entry would lead out of the save folder
    EntryHasControl,         // the entry holds a control character
    PathRefused,             // the local path cannot be used (a missing folder, a name too long...)
    LinkLeadsOut,            // the local path leads out of the save folder through a link
    ReadOnlyCopy,            // the local copy is read-only
    NotAFile,                // a folder or other non-file stands at the local path
    CannotCreate,            // no file can be made in the archive's folder
    Cancelled,               // Cancel or the window's closing ended the row
    Local,                   // the file could not be finished (written, named, dated)
    Unexpected,
};

struct RowFailureCause {
    RowFailure failure = RowFailure::None;
    HttpFailure::Kind httpKind = HttpFailure::Kind::Transport;
    int httpStatus = -1; // the last answer's status, -1 when none arrived

    // The cause of a failed answer: its kind and status (the redirect at the limit as TooManyRedirects).
    static RowFailureCause of(const HttpAnswer& answer)
    {
        RowFailureCause cause;
        cause.failure = answer.failedWith(HttpFailure::Kind::RedirectLimit) ? RowFailure::TooManyRedirects
                                                                             : RowFailure::Http;
        if (answer.failure)
            cause.httpKind = answer.failure->kind;
        cause.httpStatus = answer.status;
        return cause;
    }
    static RowFailureCause of(RowFailure failure)
    {
        RowFailureCause cause;
        cause.failure = failure;
        return cause;
    }
    bool operator==(const RowFailureCause&) const = default;
};

// One processed row, handed to the front end when the row has ended. The
// transfer of an archive fills the part it knows (result, bytes, reason, path);
// the run adds the row and its entry.
struct RowOutcome {
    int row = -1;
    QString entry;
    QString url;                  // the final URL after the HEAD, else the URL asked for
    QString localPath;            // empty when the HEAD failed
    RowResult result = RowResult::Failed;
    std::int64_t bytes = 0;       // body bytes written (Fetched)
    std::int64_t serverSize = -1; // Content-Length of the HEAD, -1 when none
    std::optional<std::chrono::sys_seconds> serverDate; // Last-Modified of the HEAD
    QString reason;               // why the row failed: status, system error, path
    RowFailureCause cause;        // the same as codes (None unless Failed)
    std::vector<TryNote> retries; // the row's failed tries that were tried again, in order

    // Ended on its way by a stop of the run (Cancel, a signal, a "stop"
    // answer): not a failure of the row's own.
    bool stopped() const { return result == RowResult::Failed && cause.failure == RowFailure::Cancelled; }
};

// Where a run stands, for a status line; the front end words it.
struct RunStatus {
    enum class Stage {
        RowStarted, // position is the row's place among the checked rows (from 1)
        Finished,   // position is the number of rows that came to their end
        Stopped,    // Cancel, or the answer "stop": position is the row it stopped at (from 1)
    };
    Stage stage = Stage::RowStarted;
    int position = 0;
    int total = 0; // rows checked when the run began

    bool operator==(const RunStatus&) const = default;
};

// The front end of a download run: the rows it walks, and where it reports.
//
// Threading contract. The engine calls every method on the thread that called
// RunEngine::run() (the front end's thread), except beginBytes() and
// showBytes(), which also come from the worker thread while a body arrives and
// must therefore only hand the value over (post it, store it atomically) and
// return at once. No method may call back into the engine except
// RunEngine::requestCancel() and RunEngine::stop(). The row methods are called
// afresh for each row, so rows checked or unchecked meanwhile count. The
// engine's network work runs through the JobRunner it was given: a front end
// that keeps handling input during a job may call the row methods' state
// (check marks) from its own handlers in between; it must not start a second
// run on the same engine.
// Builds with thread checks (Debug, the sanitizer builds) abort when a call
// that belongs on the run's thread comes from another.
class RunHost {
public:
    virtual ~RunHost() = default;

    virtual int rowCount() = 0;
    virtual bool rowChecked(int row) = 0;
    // Whether the walk takes the row now that it has reached it. A host that
    // shares one list among several engines hands each row to one of them.
    virtual bool claimRow(int row) { return rowChecked(row); }
    virtual QString rowText(int row) = 0;
    // The save folder as the user typed it; the engine trims it.
    virtual QString saveFolderText() = 0;

    virtual void selectRow(int row) = 0;
    virtual void showStatus(const RunStatus& status) = 0;
    virtual void showFileProgress(int done, int total) = 0;
    // The size the row's HEAD announced (-1 when unknown) as a body begins.
    virtual void beginBytes(std::int64_t announcedSize) = 0;
    virtual void showBytes(std::int64_t received) = 0;

    // A failed row: stop the run or go on with the next row. May block (a dialog).
    virtual AfterFailure askAfterFailure(const RowOutcome& failed) = 0;
    // Every row that came to an end, the failed ones after the answer above.
    virtual void rowFinished(const RowOutcome& outcome) = 0;
};

} // namespace sorvane
