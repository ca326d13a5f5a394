#pragma once

#include "core/UniqueFd.h"
#include "download/RunHost.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

#include <cstdint>
#include <sys/types.h>

namespace sorvane {

struct RunResult;

// The record both front ends keep of every run: one line per finished row, the
// same line sorvane-mirror prints, behind a time stamp and the run's tag (the
// program and its process id, "sorvane-mirror[4242]"), so runs that write at
// the same time stay apart; a run opens with a start line and closes with an
// end line (startLine, endLine). The file lives in the
// XDG state folder and is kept below a size limit by moving it aside to
// "<name>.1" (replacing the one before) when the next line would reach it.
class RunLog {
public:
    static constexpr std::int64_t DefaultLimit = 1024 * 1024;

    // $XDG_STATE_HOME/sorvane/mirror.log, or ~/.local/state/sorvane/mirror.log.
    static QString defaultPath();
    // "fetched <entry> <bytes>", "up-to-date <entry>" or "failed <entry>: <reason>".
    static QString lineFor(const RowOutcome& outcome);
    // "retry <entry>: <reason> (try 1 of 3, again in 1 s)" for each try of the
    // row that was tried again, in order; they come before the row's line.
    static QStringList retryLinesFor(const RowOutcome& outcome);
    // "start sorvane-mirror 1.4.0 site http://host/ folder /srv/mirror".
    static QString startLine(const QString& program, const QString& version, const QString& site,
                             const QString& saveFolder);
    // "end exit 1: fetched 3 (5120 bytes), up-to-date 0, failed 1", then
    // ", stopped at <entry>, N not reached" for a run that ended early, then
    // "; <why>" when something ended it (the site, the folder, a signal).
    static QString endLine(int exitStatus, const RunResult& result, const QString& why = {});
    // This process's tag: "<program>[<pid>]".
    static QString runTag();

    explicit RunLog(QString path = defaultPath(), std::int64_t limit = DefaultLimit);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Appends one time-stamped line; a log that cannot be written never stops a
    // run. Lines are written in batches: when a batch holds 64 KiB or its first
    // line is a second old, at flush() and when the log is destroyed.
    bool append(const QString& line);
    // Writes the lines not yet written; false when some could not be.
    bool flush();
    const QString& path() const { return path_; }

private:
    // The file stays open between lines (a run writes thousands); it is opened
    // again when another program moved it aside or removed it.
    bool openCurrent();
    void moveAside();

    QString path_;
    QByteArray nativePath_;
    QByteArray tag_;
    std::int64_t limit_;
    UniqueFd fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    QList<QByteArray> pending_;
    qsizetype pendingBytes_ = 0;
    std::chrono::steady_clock::time_point pendingSince_;
};

} // namespace sorvane
