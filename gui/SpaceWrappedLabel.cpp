#include "gui/SpaceWrappedLabel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace sorvane {

SpaceWrappedLabel::SpaceWrappedLabel(QWidget* parent) : QLabel(parent)
{
    setWordWrap(true);
}

QStringList SpaceWrappedLabel::linesAt(int width) const
{
    if (!wordWrap())
        return text().split(QLatin1Char('\n'));
    const QFontMetrics metrics = fontMetrics();
    QStringList lines;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        // Each line keeps the space it breaks at, so the lines put together are the text.
        QString line;
        qsizetype at = 0;
        while (at <= paragraph.size()) {
            qsizetype space = paragraph.indexOf(QLatin1Char(' '), at);
            if (space < 0)
                space = paragraph.size();
            const QString word = paragraph.mid(at, space - at + 1); // with its space
            if (!line.isEmpty() && metrics.horizontalAdvance((line + word).trimmed()) > width) {
                lines << line;
                line.clear();
            }
            line += word;
            at = space + 1;
        }
        lines << line;
    }
    return lines;
}

int SpaceWrappedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const auto lines = linesAt(width - margins.left() - margins.right());
    return static_cast<int>(lines.size()) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize SpaceWrappedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int width = 0;
    for (const QString& paragraph : text().split(QLatin1Char('\n')))
        width = std::max(width, fontMetrics().horizontalAdvance(paragraph));
    width += margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

// At least its widest word, so that a line breaks at a space only.
QSize SpaceWrappedLabel::minimumSizeHint() const
{
    if (!wordWrap())
        return sizeHint();
    const QMargins margins = contentsMargins();
    int width = 0;
    for (const QString& paragraph : text().split(QLatin1Char('\n')))
        for (const QString& word : paragraph.split(QLatin1Char(' ')))
            width = std::max(width, fontMetrics().horizontalAdvance(word));
    width += margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

void SpaceWrappedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const int lineHeight = fontMetrics().lineSpacing();
    int top = area.top();
    for (const QString& line : shownLines()) {
        style()->drawItemText(&painter, QRect(area.left(), top, area.width(), lineHeight),
                              Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, palette(), isEnabled(), line.trimmed(),
                              foregroundRole());
        top += lineHeight;
    }
}

} // namespace sorvane
