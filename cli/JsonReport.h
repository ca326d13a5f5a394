#pragma once

#include "download/RunEngine.h"
#include "download/RunHost.h"

#include <QByteArray>
#include <QString>

namespace sorvane {

// What a run tells a script with --json: one JSON object per line, UTF-8, on
// standard output. Every object has "type": "row", "summary" or "entry".
// Strings are the values themselves (an entry as the site spelt it); every
// control character in them is a \u escape, so no line breaks and no byte
// reaches a terminal as a command.
namespace JsonReport {

// What a row's result is called; a dry run's fetch is "would-fetch".
enum class Mode { Run, DryRun };

// entry, url, path (null when the row got none), result ("fetched",
// "up-to-date", "failed", "would-fetch"), bytes (written; for a dry run the
// size the server announced, null when none), server_date (ISO 8601 UTC, null
// when the server gave none), reason (null unless failed, or a dry run's note).
QByteArray row(const RowOutcome& outcome, Mode mode);
// The counts of the summary line: fetched (would_fetch for a dry run),
// fetched_bytes, up_to_date, failed, total, not_reached, stopped_at (null when
// the run went to its end; would_fetch_bytes for a dry run), error (what ended it early, else null).
QByteArray summary(const RunResult& result, Mode mode);
// A catalogue entry of --list: entry and url.
QByteArray entry(const QString& entry, const QString& url);

} // namespace JsonReport
} // namespace sorvane
