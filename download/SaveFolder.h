#pragma once

#include <QString>

#include <optional>

namespace sorvane::SaveFolder {

// Whether the save root can take the mirror: a folder we can make (Make: it
// is made here, with its parents) and write into. Predict says the same
// without making anything, for a dry run: an existing path must be a
// writable folder, a missing one must have a writable folder as its nearest
// existing parent. The problem in the command's words, or none.
enum class Check { Make, Predict };
std::optional<QString> problem(const QString& folderText, Check check);

} // namespace sorvane::SaveFolder
