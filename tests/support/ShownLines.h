#pragma once

#include "gui/SpaceWrappedLabel.h"

#include <QLabel>
#include <QStringList>
#include <QTextLayout>

namespace sorvane::test {

// The lines a label shows its text in: a word-wrapped label's text laid out as
// the label lays it out, at its width and in its font.
inline QStringList shownLines(const QLabel& label)
{
    if (const auto* spaced = qobject_cast<const SpaceWrappedLabel*>(&label))
        return spaced->shownLines();
    const QString text = label.text();
    if (!label.wordWrap())
        return text.split(QLatin1Char('\n'));
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

} // namespace sorvane::test
