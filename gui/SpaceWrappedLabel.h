#pragma once

#include <QLabel>
#include <QStringList>

namespace sorvane {

// A label whose text wraps at its spaces only, so that no word is split (the
// toolkit's word wrap may break between any two Japanese characters). The
// text stays as given: what a screen reader or the clipboard sees is the text.
// Without word wrap it stands on one line per paragraph.
class SpaceWrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit SpaceWrappedLabel(QWidget* parent = nullptr);

    // The lines the text stands in at this width; a word wider than the width
    // stands alone on its line.
    QStringList linesAt(int width) const;
    QStringList shownLines() const { return linesAt(contentsRect().width()); }

    bool hasHeightForWidth() const override { return wordWrap(); }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sorvane
