#pragma once

#include "core/FileError.h"
#include "core/UniqueFd.h"
#include "net/BodySink.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane {

// An output file owned through its descriptor. Opening creates the file or
// truncates an existing one; every write goes to the current position.
class FileStream : public BodySink {
public:
    explicit FileStream(const std::string& path);
    // Takes over a descriptor that the caller opened for writing (-1: none yet, see attach).
    FileStream(int fd, std::string path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    void write(const char* data, std::size_t size) override;
    std::int64_t position() const override;
    // Sets the file's length without moving the position.
    void setSize(std::int64_t size) override;
    // Empties the file; the next write goes to its start.
    void restart() override;
    std::int64_t size() const;
    void close();
    // Takes over a descriptor in place of the one held (closed): a stream
    // handed out before its file was made gets the file.
    void attach(int fd, std::string path);
    bool isOpen() const { return fd_.valid(); }
    int descriptor() const { return fd_.get(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    UniqueFd fd_;
};

} // namespace sorvane
