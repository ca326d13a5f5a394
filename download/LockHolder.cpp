/*
 * Finds out which process holds the flock() on a folder, for use in messages. of() takes the
 * folder's device and inode, has pidIn() look them up in the text of /proc/locks and reads the
 * command line of the process found; describe() puts both into words. The answer is a snapshot, as
 * the holder may end at any moment.
 */
#include "download/LockHolder.h"

#include "core/Text.h"

#include <QFile>
#include <QList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace sorvane {

QString LockHolder::describe() const
{
    const QString process = QStringLiteral("process ") + QString::number(pid);
    return command.isEmpty() ? process : process + QStringLiteral(" (") + Text::escapeControls(command) + QLatin1Char(')');
}

std::optional<pid_t> LockHolder::pidIn(const QByteArray& locks, dev_t device, ino_t inode)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiter's line has
    // "->" before FLOCK and is not the holder.
    const QByteArray file = QByteArray::number(major(device), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(inode));
    for (const QByteArray& line : locks.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A waiter's "->" moves its fields along by one, so fields[1] is not FLOCK there. Device
        // 253:1 with inode 5678 is looked for as "fd:01:5678".
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file)
            continue;
        bool ok = false;
        const qlonglong pid = fields[4].toLongLong(&ok);
        if (ok && pid > 0)
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

std::optional<LockHolder> LockHolder::of(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto pid = pidIn(locks.readAll(), info.st_dev, info.st_ino);
    if (!pid)
        return std::nullopt;
    LockHolder holder;
    holder.pid = *pid;
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(*pid));
    // If the process has gone by now, command stays empty and describe() gives the number alone.
    if (commandLine.open(QIODevice::ReadOnly)) {
        QByteArray words = commandLine.readAll();
        // The arguments end in NULs; the last ones are cut so that they do not become trailing
        // spaces.
        while (words.endsWith('\0'))
            words.chop(1);
        holder.command = QString::fromLocal8Bit(words.replace('\0', ' '));
    }
    return holder;
}

} // namespace sorvane
