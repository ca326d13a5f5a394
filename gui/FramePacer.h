#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <vector>

class QEvent;
class QWidget;

namespace sorvane {

// Paints a window at the display's pace while pacing: its paint requests wait and go through once a frame.
class FramePacer : public QObject {
    Q_OBJECT
public:
    explicit FramePacer(QWidget& window);

    void begin();
    // Stops pacing; what waited for the frame (sizes, the held paint request) happens now.
    void end();
    bool isPacing() const { return pacing_; }

    // From the window's event(): true when the event is a paint request held for the next frame.
    bool holds(const QEvent& event);
    // The widget sizes itself to its contents on the next frame, or at once when not pacing.
    void adjustSizeOnFrame(QWidget& widget);

signals:
    void pacingChanged(bool pacing);
    // Each frame, before the held paint request goes through.
    void frameDue();

private:
    void passFrame();

    QWidget& window_;
    QTimer frameTimer_;
    bool pacing_ = false;        // paint requests wait for the next frame
    bool paintHeld_ = false;     // a paint request waits
    bool framePassing_ = false;  // the frame's own paint request
    std::vector<QPointer<QWidget>> sizesPending_; // widgets that size themselves on the next frame
};

} // namespace sorvane
