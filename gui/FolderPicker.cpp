/*
 * Runs a modal folder dialog and turns its answer into a cleaned path, or nothing when it is
 * cancelled or names no folder.
 */
#include "gui/FolderPicker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace sorvane::FolderPicker {

std::optional<QString> pickFolder(QWidget& parent, const QString& current)
{
    const QString instruction = QCoreApplication::translate("FolderPicker", "保存先フォルダの指定");
    QFileDialog dialog(&parent, instruction);
    dialog.setObjectName("SpeedButton1Dialog");
    dialog.setAttribute(Qt::WA_WindowPropagation); // in the window's font
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setLabelText(QFileDialog::LookIn, instruction);
    // An empty or missing folder leaves the dialog at its own starting place.
    if (!current.isEmpty() && QFileInfo(current).isDir()) {
        const QDir folder(current);
        QDir parentDir = folder;
        // For /data/saves the dialog opens on /data with saves selected. A root has no parent to
        // go up to, so the dialog opens on the root itself.
        if (parentDir.cdUp() && parentDir != folder) {
            dialog.setDirectory(parentDir);
            dialog.selectFile(folder.absolutePath());
        } else {
            dialog.setDirectory(folder);
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    // Cleaning comes first because it works with forward slashes; the native separators are put in
    // last.
    return QDir::toNativeSeparators(QDir::cleanPath(chosen.first()));
}

} // namespace sorvane::FolderPicker
