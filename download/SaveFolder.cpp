/*
 * Turns the typed folder into a native path, makes it or climbs to its nearest existing ancestor,
 * then tests that one path for being a writable folder; the first test that fails words the
 * problem.
 */
#include "download/SaveFolder.h"

#include "catalogue/SiteLayout.h"
#include "download/LocalFiles.h"

#include <QFileInfo>

#include <filesystem>
#include <unistd.h>

namespace sorvane::SaveFolder {

std::optional<QString> problem(const QString& folderText, Check check)
{
    const QString root = SiteLayout::saveRoot(folderText);
    const std::string native = LocalFiles::toNativePath(root);
    if (folderText.trimmed().isEmpty() || native.empty())
        return QStringLiteral("the save folder '%1' cannot be used here").arg(folderText);
    std::filesystem::path probe(native);
    if (check == Check::Make) {
        LocalFiles::makeFolders(root);
    } else {
        // The folder the run would make its first folder in.
        std::error_code error;
        // symlink_status does not follow links, so a dangling link ends the climb and isDir() then
        // refuses it. With only /srv present, /srv/a/b climbs to /srv.
        while (!std::filesystem::exists(std::filesystem::symlink_status(probe, error)) && probe.has_parent_path()
               && probe.parent_path() != probe)
            probe = probe.parent_path();
    }
    const QFileInfo info(QString::fromStdString(probe.string()));
    // False only after a climb: an unwritable ancestor then means the folder cannot be made.
    const bool made = check == Check::Make || probe == std::filesystem::path(native);
    if (!info.isDir())
        return QStringLiteral("the save folder '%1' does not exist and cannot be made").arg(folderText);
    if (::access(probe.c_str(), W_OK) != 0)
        return made ? QStringLiteral("the save folder '%1' cannot be written to").arg(folderText)
                    : QStringLiteral("the save folder '%1' does not exist and cannot be made").arg(folderText);
    return std::nullopt;
}

} // namespace sorvane::SaveFolder
