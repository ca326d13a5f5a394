#include "gui/FramePacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace sorvane {

namespace {

constexpr int FrameIntervalMs = 33; // about 30 frames a second: smooth enough for bars, half the painting

} // namespace

FramePacer::FramePacer(QWidget& window) : window_(window)
{
    frameTimer_.setInterval(FrameIntervalMs);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { passFrame(); });
}

void FramePacer::begin()
{
    pacing_ = true;
    emit pacingChanged(true);
    frameTimer_.start();
}

void FramePacer::end()
{
    frameTimer_.stop();
    pacing_ = false;
    emit pacingChanged(false);
    passFrame();
}

// During a run rows may finish thousands of times a second. Qt paints what
// changed on one request per window; the request is held here and let through
// once a frame, so only the widgets that changed are painted, at most once a frame.
bool FramePacer::holds(const QEvent& event)
{
    if (event.type() != QEvent::UpdateRequest || !pacing_ || framePassing_)
        return false;
    paintHeld_ = true;
    return true;
}

void FramePacer::adjustSizeOnFrame(QWidget& widget)
{
    // Sizing lays the contents out; while pacing that waits for the frame that shows them.
    if (!pacing_) {
        widget.adjustSize();
        return;
    }
    if (std::find(sizesPending_.begin(), sizesPending_.end(), &widget) == sizesPending_.end())
        sizesPending_.emplace_back(&widget);
}

void FramePacer::passFrame()
{
    const std::vector<QPointer<QWidget>> sizing = std::move(sizesPending_);
    sizesPending_.clear();
    for (const QPointer<QWidget>& widget : sizing) {
        if (widget)
            widget->adjustSize();
    }
    emit frameDue();
    if (!paintHeld_)
        return;
    paintHeld_ = false;
    framePassing_ = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window_, &request);
    framePassing_ = false;
}

} // namespace sorvane
