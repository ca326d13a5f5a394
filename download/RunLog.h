#pragma once

#include "download/RunHost.h"

#include <QString>

#include <cstdint>

namespace sorvane {

// The record both front ends keep of every run: one line per finished row, the
// same line sorvane-mirror prints, behind a time stamp. The file lives in the
// XDG state folder and is kept below a size limit by moving it aside to
// "<name>.1" (replacing the one before) when the next line would reach it.
class RunLog {
public:
    static constexpr std::int64_t DefaultLimit = 1024 * 1024;

    // $XDG_STATE_HOME/sorvane/mirror.log, or ~/.local/state/sorvane/mirror.log.
    static QString defaultPath();
    // "fetched <entry> <bytes>", "up-to-date <entry>" or "failed <entry>: <reason>".
    static QString lineFor(const RowOutcome& outcome);

    explicit RunLog(QString path = defaultPath(), std::int64_t limit = DefaultLimit);

    // Appends one time-stamped line; a log that cannot be written never stops a run.
    bool append(const QString& line);
    const QString& path() const { return path_; }

private:
    QString path_;
    std::int64_t limit_;
};

} // namespace sorvane
