#pragma once

#include <QString>

class QPoint;
class QWidget;

// A row's context menu: open the folder its archive is saved in, or copy its URL.
namespace sorvane::RowMenu {

// localFile: where the row's archive is saved (empty: no folder to open);
// url: the archive's address as the request sends it.
void exec(QWidget& parent, const QPoint& globalPos, const QString& localFile, const QString& url);

} // namespace sorvane::RowMenu
