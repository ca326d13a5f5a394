/*
 * Helpers for tests that work with files: they write and read them, take and set their times, and
 * build dates and bodies to compare with. Readers report a file they cannot open or stat by a
 * fixed result, while writeFile and setMTime raise a fatal test failure. That failure returns only
 * from the helper itself, so the caller goes on unless it checks.
 */
#include "support/TestFiles.h"

#include <ctime>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::test {

// Counts 25569 days back from the Unix epoch and takes off the UTC offset in force now. At one
// hour east of UTC this gives -2209161600 - 3600 = -2209165200.
std::int64_t localEpoch1899()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return -25569LL * 86400 - local.tm_gmtoff;
}

std::string httpDate(std::int64_t unix)
{
    const std::time_t t = unix;
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// stat follows links, so a link gives its target's state; on failure the default FileState is
// returned.
FileState stateOf(const QString& path)
{
    struct stat st {};
    FileState state;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        state = {st.st_mtim, st.st_ctim, st.st_ino, st.st_size};
    return state;
}

struct timespec mTime(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {-1, 0};
    return st.st_mtim;
}

void setMTime(const QString& path, std::int64_t unix)
{
    // UTIME_OMIT leaves the access time as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

QStringList partFiles(const QString& folder)
{
    // The names begin with a dot, so they are listed only with QDir::Hidden.
    return QDir(folder).entryList({".sorvane-*.part"}, QDir::Files | QDir::Hidden | QDir::System);
}

// Gives the size of the largest regular file the process holds open below folder, or -1 for none.
std::int64_t bodyInFlight(std::int64_t pid, const QString& folder)
{
    std::int64_t largest = -1;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The final slash keeps /tmp/ab from counting as below /tmp/a.
    const QString below = QDir(folder).absolutePath() + "/";
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(fds + "/" + fd);
        char target[4096];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        struct stat info {};
        if (n <= 0 || !QFile::decodeName(QByteArray(target, static_cast<int>(n))).startsWith(below)
            || ::stat(link.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        largest = std::max<std::int64_t>(largest, info.st_size);
    }
    return largest;
}

std::string filledBody(char fill, std::size_t size)
{
    std::string s(size, fill);
    // Every 97th byte is a running digit: a size of 200 puts 0, 1 and 2 at 0, 97 and 194, so
    // shifted data shows up in a comparison.
    for (std::size_t i = 0; i < size; i += 97)
        s[i] = static_cast<char>('0' + (i / 97) % 10);
    return s;
}

} // namespace sorvane::test
