/*
 * Shows a two-entry menu at a global screen position, waits for the choice and acts on it, opening
 * a file's folder on the desktop or copying a URL.
 */
#include "gui/RowMenu.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>

namespace sorvane::RowMenu {

void exec(QWidget& parent, const QPoint& globalPos, const QString& localFile, const QString& url)
{
    QMenu menu(&parent);
    menu.setObjectName("RowMenu");
    const QAction* openFolder = menu.addAction(QCoreApplication::translate("RowMenu", "保存先のフォルダを開く"));
    const QAction* copyUrl = menu.addAction(QCoreApplication::translate("RowMenu", "URL をコピー"));
    // Returns null when the menu is dismissed, so neither branch runs.
    const QAction* chosen = menu.exec(globalPos);
    if (chosen == openFolder) {
        // Without a path the entry is still offered but does nothing.
        if (!localFile.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(localFile).path()));
    } else if (chosen == copyUrl) {
        QGuiApplication::clipboard()->setText(url);
    }
}

} // namespace sorvane::RowMenu
