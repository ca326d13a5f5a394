#include "gui/OutcomeMarks.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace sorvane {

namespace {

constexpr int MarkSize = 12;

QIcon drawMark(RowResult result)
{
    const QColor colour = result == RowResult::Fetched    ? QColor(0x2e, 0x9d, 0x3a)
                          : result == RowResult::UpToDate ? QColor(0x3b, 0x6e, 0xc8)
                                                          : QColor(0xd2, 0x2b, 0x2b);
    QPixmap pixmap(MarkSize, MarkSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(130));
    painter.setBrush(colour);
    painter.drawEllipse(1, 1, MarkSize - 2, MarkSize - 2);
    return QIcon(pixmap);
}

} // namespace

const QIcon& OutcomeMarks::forResult(RowResult result)
{
    auto mark = marks_.find(result);
    if (mark == marks_.end())
        mark = marks_.emplace(result, drawMark(result)).first;
    return mark->second;
}

} // namespace sorvane
