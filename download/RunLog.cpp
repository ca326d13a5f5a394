#include "download/RunLog.h"

#include "core/Text.h"
#include "download/RunEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane {

QString RunLog::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative value.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/sorvane/mirror.log");
}

namespace {

// A reason spanning lines stays one line of the log; any other control
// character in it is shown escaped.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Text::escapeControls(text);
}

// An entry exactly as the site named it, control characters escaped. Lines are
// put together by concatenation, never by QString::arg on text that holds an
// entry, a URL or a reason: a "%1" or "%2e" in it would be substituted into.
QString shown(const QString& entry)
{
    return Text::escapeControls(entry);
}

QString waitText(std::chrono::milliseconds wait)
{
    if (wait.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(wait.count() / 1000);
    return QStringLiteral("%1 s").arg(static_cast<double>(wait.count()) / 1000.0, 0, 'g', 4);
}

} // namespace

QStringList RunLog::retryLinesFor(const RowOutcome& outcome)
{
    QStringList lines;
    for (const TryNote& note : outcome.retries) {
        lines << QStringLiteral("retry ") + shown(outcome.entry) + QStringLiteral(": ") + oneLine(note.reason)
                + QStringLiteral(" (try ") + QString::number(note.attempt) + QStringLiteral(" of ")
                + QString::number(note.tries) + QStringLiteral(", again in ") + waitText(note.wait) + QLatin1Char(')');
    }
    return lines;
}

QString RunLog::startLine(const QString& program, const QString& version, const QString& site,
                          const QString& saveFolder)
{
    return QStringLiteral("start ") + program + QLatin1Char(' ') + version + QStringLiteral(" site ") + oneLine(site)
        + QStringLiteral(" folder ") + oneLine(saveFolder);
}

QString RunLog::endLine(int exitStatus, const RunResult& result, const QString& why)
{
    QString line = QStringLiteral("end exit ") + QString::number(exitStatus) + QStringLiteral(": fetched ")
        + QString::number(result.fetched) + QStringLiteral(" (") + QString::number(result.fetchedBytes)
        + QStringLiteral(" bytes), up-to-date ") + QString::number(result.upToDate) + QStringLiteral(", failed ")
        + QString::number(result.failed);
    if (result.error || result.cancelled) {
        const int reached = result.fetched + result.upToDate + result.failed;
        line += QStringLiteral(", stopped at ") + shown(result.currentEntry) + QStringLiteral(", ")
            + QString::number(result.total - reached) + QStringLiteral(" not reached");
    }
    if (!why.isEmpty())
        line += QStringLiteral("; ") + oneLine(why);
    return line;
}

QString RunLog::runTag()
{
    // The name the program was started by, as ps shows it.
    return QString::fromLocal8Bit(program_invocation_short_name) + QLatin1Char('[') + QString::number(::getpid())
        + QLatin1Char(']');
}

QString RunLog::lineFor(const RowOutcome& outcome)
{
    switch (outcome.result) {
    case RowResult::Fetched:
        return QStringLiteral("fetched ") + shown(outcome.entry) + QLatin1Char(' ') + QString::number(outcome.bytes);
    case RowResult::UpToDate:
        return QStringLiteral("up-to-date ") + shown(outcome.entry);
    case RowResult::Failed:
        break;
    }
    if (outcome.stopped())
        return QStringLiteral("stopped ") + shown(outcome.entry);
    return QStringLiteral("failed ") + shown(outcome.entry) + QStringLiteral(": ") + oneLine(outcome.reason);
}

namespace {

// The local time with its offset, ISO 8601 ("2026-12-22T19:07:07+09:00", "Z" for
// UTC). localtime_r reads the zone once per process; QDateTime's local time asks
// the C library to reload it on every call.
QByteArray localTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[48];
    std::size_t used = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    if (offset == 0) {
        text[used++] = 'Z';
        text[used] = '\0';
    } else {
        const long minutes = (offset < 0 ? -offset : offset) / 60;
        std::snprintf(text + used, sizeof text - used, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    return QByteArray(text);
}

constexpr qsizetype BatchBytes = 64 * 1024;
constexpr auto BatchAge = std::chrono::seconds(1);

} // namespace

RunLog::RunLog(QString path, std::int64_t limit)
    : path_(std::move(path)), nativePath_(QFile::encodeName(path_)), tag_(runTag().toUtf8()), limit_(limit)
{
}

RunLog::~RunLog()
{
    flush();
}

bool RunLog::openCurrent()
{
    fd_.reset();
    if (!QDir().mkpath(QFileInfo(path_).path()))
        return false;
    fd_.reset(::open(nativePath_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    struct stat info {};
    if (!fd_.valid() || ::fstat(fd_.get(), &info) != 0) {
        fd_.reset();
        return false;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

void RunLog::moveAside()
{
    fd_.reset();
    const QString previous = path_ + QStringLiteral(".1");
    QFile::remove(previous);
    QFile::rename(path_, previous);
}

bool RunLog::append(const QString& line)
{
    if (!fd_.valid() && !openCurrent())
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (pending_.isEmpty())
        pendingSince_ = now;
    // Whoever built the line, no control character of it reaches the file.
    pending_.append(localTimeStamp() + ' ' + tag_ + ' ' + Text::escapeControls(line).toUtf8() + '\n');
    pendingBytes_ += pending_.back().size();
    if (pendingBytes_ >= BatchBytes || now - pendingSince_ >= BatchAge)
        return flush();
    return true;
}

bool RunLog::flush()
{
    if (pending_.isEmpty())
        return true;
    // The size by the name: another program may write to the same log, or have
    // moved it aside.
    struct stat info {};
    const bool exists = ::stat(nativePath_.constData(), &info) == 0;
    if (!exists || (fd_.valid() && (info.st_dev != device_ || info.st_ino != inode_)))
        fd_.reset();
    std::int64_t size = exists ? info.st_size : 0;
    bool written = true;
    QByteArray chunk;
    const auto writeChunk = [&] {
        if (chunk.isEmpty())
            return;
        // One write per batch: O_APPEND keeps the lines of several writers whole.
        if ((!fd_.valid() && !openCurrent())
            || ::write(fd_.get(), chunk.constData(), static_cast<std::size_t>(chunk.size())) != chunk.size())
            written = false;
        size += chunk.size();
        chunk.clear();
    };
    for (const QByteArray& line : std::as_const(pending_)) {
        if (size + chunk.size() + line.size() >= limit_ && size + chunk.size() > 0) {
            writeChunk();
            moveAside();
            size = 0;
        }
        chunk += line;
    }
    writeChunk();
    pending_.clear();
    pendingBytes_ = 0;
    return written;
}

} // namespace sorvane
