#include "gui/ScreenPlacement.h"

#include "settings/AppSettings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace sorvane {

ScreenPlacement::ScreenPlacement(QWidget& window) : window_(window) { window_.installEventFilter(this); }

// A window's position is its frame's top left. Before the window exists a move
// places the frame, even though its margins are not known yet: the window
// manager is asked to put the frame there. Once a window exists a move places
// the client area, reckoning the frame from the margins known so far, and
// before a window manager has framed the window those are none, which would
// put the title bar above the place asked for. So the placement is done before
// the window exists and again once its frame is there, never in between.
void ScreenPlacement::restore(const std::optional<AppSettings>& saved)
{
    centreOnFirstShow_ = !saved;
    if (saved)
        window_.move(saved->formLeft, saved->formTop);
    else
        centreOnScreen();
    keepOnScreen();
}

void ScreenPlacement::store(AppSettings& settings) const
{
    const QRect frame = window_.frameGeometry();
    settings.formTop = frame.top();
    settings.formLeft = frame.left();
}

void ScreenPlacement::windowShown()
{
    if (shown_)
        return;
    shown_ = true;
    awaitingFrame_ = true;
}

bool ScreenPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &window_ || !awaitingFrame_)
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Paint)
        return false;
    if (!frameMargins().isNull()) {
        awaitingFrame_ = false;
        // Centred again, now with the frame's true size.
        if (centreOnFirstShow_)
            centreOnScreen();
        keepOnScreen();
    } else if (type == QEvent::Paint) {
        // Painted means mapped, and a window manager frames a window before
        // it maps it: this one stays without a frame.
        awaitingFrame_ = false;
    }
    return false;
}

QMargins ScreenPlacement::frameMargins() const
{
    const QRect frame = window_.frameGeometry();
    const QRect client = window_.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void ScreenPlacement::centreOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desk = screen->geometry();
    const QSize outer = window_.frameGeometry().size();
    const int left = std::max(desk.left(), desk.left() + (desk.width() - outer.width()) / 2);
    const int top = std::max(desk.top(), desk.top() + (desk.height() - outer.height()) / 2);
    window_.move(left, top);
}

void ScreenPlacement::keepOnScreen()
{
    const QScreen* screen = QGuiApplication::screenAt(window_.frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QMargins margins = frameMargins();
    const QRect frame = window_.frameGeometry();
    const QRect placed = frameInside(frame, margins, window_.minimumSize(), screen->availableGeometry());
    const QSize client = placed.size().shrunkBy(margins);
    if (client != window_.size())
        window_.resize(client);
    if (placed.topLeft() != frame.topLeft())
        window_.move(placed.topLeft());
}

QRect ScreenPlacement::frameInside(const QRect& frame, const QMargins& margins, const QSize& minimumClient,
                                   const QRect& area)
{
    const QSize extra = QSize(0, 0).grownBy(margins);
    const QSize client = frame.size().shrunkBy(margins);
    const QSize fitting(std::max(minimumClient.width(), std::min(client.width(), area.width() - extra.width())),
                        std::max(minimumClient.height(), std::min(client.height(), area.height() - extra.height())));
    const QSize outer = fitting.grownBy(margins);
    const int left = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int top = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    return {QPoint(left, top), outer};
}

} // namespace sorvane
