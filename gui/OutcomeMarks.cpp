#include "gui/OutcomeMarks.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace sorvane {

namespace {

constexpr int MarkSize = 12;

// Each outcome has a shape of its own as well as a colour (a check in a disc,
// a ring, a cross in a square), drawn with a light rim so that it stands out
// on a selected row's dark highlight as on a plain row.
QIcon drawMark(RowResult result)
{
    const QColor colour = result == RowResult::Fetched    ? QColor(0x2e, 0x9d, 0x3a)
                          : result == RowResult::UpToDate ? QColor(0x3b, 0x6e, 0xc8)
                                                          : QColor(0xd2, 0x2b, 0x2b);
    QPixmap pixmap(MarkSize, MarkSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen rim(QColor(0xff, 0xff, 0xff, 0xe0), 1.5);
    const QRectF box(1, 1, MarkSize - 2, MarkSize - 2);
    switch (result) {
    case RowResult::Fetched: {
        painter.setPen(rim);
        painter.setBrush(colour);
        painter.drawEllipse(box);
        QPen tick(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        painter.drawPolyline(QPolygonF({QPointF(3.2, 6.2), QPointF(5.2, 8.2), QPointF(8.8, 4.0)}));
        break;
    }
    case RowResult::UpToDate:
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0xff, 0xff, 0xff, 0xe0), 4.0));
        painter.drawEllipse(box.adjusted(1.5, 1.5, -1.5, -1.5));
        painter.setPen(QPen(colour, 2.2));
        painter.drawEllipse(box.adjusted(1.5, 1.5, -1.5, -1.5));
        break;
    case RowResult::Failed: {
        painter.setPen(rim);
        painter.setBrush(colour);
        painter.drawRect(box);
        QPen cross(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(cross);
        painter.drawLine(QPointF(3.5, 3.5), QPointF(8.5, 8.5));
        painter.drawLine(QPointF(8.5, 3.5), QPointF(3.5, 8.5));
        break;
    }
    }
    painter.end();
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Selected); // the same mark, not a tinted one
    return icon;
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
