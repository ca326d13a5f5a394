#include "download/RunLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace sorvane {

QString RunLog::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative value.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/sorvane/mirror.log");
}

QString RunLog::lineFor(const RowOutcome& outcome)
{
    switch (outcome.result) {
    case RowResult::Fetched:
        return QStringLiteral("fetched %1 %2").arg(outcome.entry).arg(outcome.bytes);
    case RowResult::UpToDate:
        return QStringLiteral("up-to-date %1").arg(outcome.entry);
    case RowResult::Failed:
        break;
    }
    // A reason spanning lines stays one line of the log.
    QString reason = outcome.reason;
    reason.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("failed %1: %2").arg(outcome.entry, reason);
}

RunLog::RunLog(QString path, std::int64_t limit) : path_(std::move(path)), limit_(limit)
{
}

bool RunLog::append(const QString& line)
{
    const QByteArray bytes = (QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                  .toString(Qt::ISODate)
                              + QLatin1Char(' ') + line + QLatin1Char('\n'))
                                 .toUtf8();
    if (!QDir().mkpath(QFileInfo(path_).path()))
        return false;
    const QFileInfo info(path_);
    if (info.exists() && info.size() + bytes.size() >= limit_) {
        const QString previous = path_ + QStringLiteral(".1");
        QFile::remove(previous);
        QFile::rename(path_, previous);
    }
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace sorvane
