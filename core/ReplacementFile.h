#pragma once

#include "core/UniqueFd.h"

#include <string>

namespace sorvane {

// A file made in the folder of the file it is to replace, under a fresh hidden
// name, and renamed over that file once it is complete: the target holds either
// its old or its new content at any moment, and the rename stays on one file
// system. The name is taken exclusively, never through a link standing at it nor
// over another file, and the file goes again unless it replaced its target.
class ReplacementFile {
public:
    ReplacementFile() = default; // none yet
    ~ReplacementFile();
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates <folder>/<prefix><tag><suffix> (tag: a few random letters and
    // digits), open for reading and writing. Throws FileError naming the folder.
    static ReplacementFile create(const std::string& folder, const std::string& prefix, const std::string& suffix);
    // The same name given to a file that exists already (source, a link is
    // followed): a second link to it, with no descriptor. Throws FileError
    // naming the folder.
    static ReplacementFile linkTo(const std::string& source, const std::string& folder, const std::string& prefix,
                                  const std::string& suffix);
    // The same, made in the folder open at folderFd (folder: its name, for
    // messages and path()); the file is named, renamed and removed relative to
    // that descriptor, never by a path that could lead elsewhere meanwhile.
    static ReplacementFile createAt(int folderFd, const std::string& folder, const std::string& prefix,
                                    const std::string& suffix);
    static ReplacementFile linkToAt(const std::string& source, int folderFd, const std::string& folder,
                                    const std::string& prefix, const std::string& suffix);

    // Where the tags of fresh names come from: random letters and digits,
    // unless a test names them, to plant a file or a link at the name a file
    // is about to take. Returns the source before; nullptr is the random one.
    using TagSource = std::string (*)();
    static TagSource setTagSource(TagSource source);

    // Empty when there is no file, also once it has replaced its target.
    const std::string& path() const { return path_; }
    // Open when made by create(), until closed or released.
    UniqueFd& descriptor() { return fd_; }

    // Renames the file over target (the path itself, also when it is a link).
    // Throws FileError naming the target; the file stays to be removed.
    void replace(const std::string& target);
    // For a file made by createAt() or linkToAt(): renames it over name in its
    // own folder; shownTarget names the target in the FileError.
    void replaceAt(const std::string& name, const std::string& shownTarget);

private:
    void remove();

    std::string path_;
    UniqueFd fd_;
    UniqueFd folderFd_; // the folder of a file made by createAt() or linkToAt()
    std::string name_;  // its name there
};

} // namespace sorvane
