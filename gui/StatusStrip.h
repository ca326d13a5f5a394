#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace sorvane {

class ByteProgress;
class FramePacer;

// The window's bottom strip ("Panel1"): the status line, the files bar and the byte bar.
class StatusStrip : public QWidget {
    Q_OBJECT
public:
    // The status line sizes itself to its text on the pacer's next frame while it paces.
    StatusStrip(QWidget& window, FramePacer& pacer);

    // False when the line shows that text already.
    bool setStatusText(const QString& text);
    // Files done of total: a position outside the range shows at the nearer end,
    // a total of 0 is an empty bar, not the toolkit's busy indicator.
    void showFiles(int done, int total);
    // Both bars empty: the files bar at 0 (its range stays), the byte bar reset.
    void clearBars();
    ByteProgress& bytes() { return *bytes_; }
    // The bars stretch by the window's width beyond its designed width.
    void stretchBars(int extraWidth);

private:
    FramePacer& pacer_;
    QLabel* statusLabel_ = nullptr;
    QProgressBar* byteBar_ = nullptr;
    ByteProgress* bytes_ = nullptr; // the byte bar's child
    QProgressBar* fileBar_ = nullptr;
};

} // namespace sorvane
