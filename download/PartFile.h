#pragma once

#include <memory>
#include <string>

namespace sorvane {

class FileStream;

// The file a body is written to before it may replace an archive: a new file
// with a short hidden name in the archive's folder, created exclusively (never
// through a link, whatever the archive's name's length), removed again unless
// the body was complete and it was moved into place.
class PartFile {
public:
    // Throws FileError with the system's reason when no file can be made there.
    explicit PartFile(std::string archivePath);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    FileStream& stream() { return *stream_; }
    const std::string& path() const { return path_; }

    // Gives the file the modification time and renames it over the archive's
    // path (the path itself, also when it is a link). Throws FileError.
    void commit(const struct timespec& modified);

private:
    std::string archivePath_;
    std::string path_;
    std::unique_ptr<FileStream> stream_;
    bool committed_ = false;
};

} // namespace sorvane
