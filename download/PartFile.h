#pragma once

#include "core/ReplacementFile.h"

#include <memory>
#include <string>

namespace sorvane {

class FileStream;

// The file a body is written to before it may replace an archive: an unnamed
// file of the archive's folder where the file system has them, else a new file
// with a short hidden name there, created exclusively (never through a link,
// whatever the archive's name's length). It replaces the archive only when the
// body was complete; otherwise it goes, and an unnamed one leaves nothing behind
// even when the program is killed.
class PartFile {
public:
    // Throws FileError with the system's reason when no file can be made there.
    explicit PartFile(std::string archivePath);
    // The same in the folder open at folderFd (folder beneath the save root),
    // the archive being name there: the file is made, linked and renamed
    // relative to that descriptor. archivePath names the archive in messages.
    PartFile(int folderFd, std::string name, std::string archivePath);
    // The same, but the file is made only by create(): stream() is the
    // stream it will have, to hand to a request whose body may never come
    // (a conditional GET of a copy that is current makes no file).
    enum class Deferred { Yes };
    PartFile(int folderFd, std::string name, std::string archivePath, Deferred);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    FileStream& stream() { return *stream_; }
    // Makes the file of a deferred part file, once; throws FileError.
    void create();
    bool created() const { return created_; }
    // The part file's name; empty while the file is unnamed, and once committed.
    const std::string& path() const { return named_.path(); }

    // Gives the file the modification time and puts it at the archive's path
    // (the path itself, also when it is a link), replacing what stands there.
    // Throws FileError.
    void commit(const struct timespec& modified);

private:
    void open(int folderFd, const std::string& folder);
    void adopt(int fd, std::string path);

    std::string archivePath_;
    UniqueFd folderFd_;
    std::string name_;
    ReplacementFile named_; // none while the file is unnamed
    std::unique_ptr<FileStream> stream_;
    bool created_ = false;
};

} // namespace sorvane
