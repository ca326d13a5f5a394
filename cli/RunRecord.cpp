/*
 * Brackets a run's log lines with one start and one end line; end() and endBySignal() compete for
 * ended_, and the later caller writes nothing.
 */
#include "cli/RunRecord.h"

#include "download/RunEngine.h"

namespace sorvane {

RunRecord::RunRecord(const QString& site, const QString& saveFolder)
{
    log_.append(RunLog::startLine(QStringLiteral("sorvane-mirror"), QStringLiteral(SORVANE_VERSION), site, saveFolder));
    log_.flush(); // before the rows' lines, which another log object writes
}

void RunRecord::note(const QString& line)
{
    log_.append(line);
    log_.flush();
}

void RunRecord::end(int exitStatus, const RunResult& result, const QString& why)
{
    // The exchange tests and sets in one step, so two threads cannot both see false.
    if (ended_.exchange(true))
        return;
    log_.append(RunLog::endLine(exitStatus, result, why));
    log_.flush();
}

void RunRecord::endBySignal(int exitStatus, int signal)
{
    if (ended_.exchange(true))
        return;
    // Only the path is taken from log_, since the main thread may be appending to it right now.
    RunLog own(log_.path());
    own.append(RunLog::endLine(exitStatus, RunResult {}, QStringLiteral("interrupted by signal ") + QString::number(signal)));
}

} // namespace sorvane
