/*
 * Turns the busy state into Qt's application-wide override cursor and back.
 */
#include "gui/ControlsCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace sorvane {

void setScreenCursor(ControlsCursor cursor)
{
    if (cursor == ControlsCursor::Standard) {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        return;
    }
    // Replacing the top entry keeps Qt's override stack from growing when Busy is set twice.
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

} // namespace sorvane
