#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

namespace sorvane::test {

// 2021-03-04 05:06:07 UTC: the server dates of the tests count from here.
constexpr std::int64_t BaseInstant = 1614834367;

// An instant as a Last-Modified header gives it: "Thu, 04 Mar 2021 05:06:07 GMT".
std::string httpDate(std::int64_t unix);
// 1899-12-30 00:00 local time (at the zone offset in force now) in Unix seconds:
// the stamp of a file fetched without a Last-Modified.
std::int64_t localEpoch1899();

// The file's bytes, or "<missing>" when it cannot be read.
QByteArray readAll(const QString& path);
// Writes the bytes to a new or emptied file, making its folders.
void writeFile(const QString& path, const QByteArray& bytes);

// The file's lines (UTF-8, empty lines left out); none when it cannot be read.
QStringList readLines(const QString& path);

// What shows whether a file was touched: times, inode and size.
struct FileState {
    struct timespec mtime {};
    struct timespec ctime {};
    ino_t inode = 0;
    off_t size = -1;
    bool operator==(const FileState& o) const
    {
        return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec
               && ctime.tv_nsec == o.ctime.tv_nsec && inode == o.inode && size == o.size;
    }
};
FileState stateOf(const QString& path); // all zero and size -1 when there is no such file

// The modification time; {-1, 0} when there is no such file.
struct timespec mTime(const QString& path);
void setMTime(const QString& path, std::int64_t unix);

// The hidden part files a body goes to beside its archive.
QStringList partFiles(const QString& folder);

// The size of the largest regular file below folder that process pid holds
// open, -1 for none: the body on its way, which may have no name of its own
// until it is complete.
std::int64_t bodyInFlight(std::int64_t pid, const QString& folder);

// size bytes of fill with a digit every 97 bytes, so a cut or shifted body shows.
std::string filledBody(char fill, std::size_t size);

} // namespace sorvane::test
