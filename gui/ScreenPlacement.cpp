#include "gui/ScreenPlacement.h"

#include "settings/AppSettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace sorvane {

void ScreenPlacement::restore(const std::optional<AppSettings>& saved)
{
    centreOnFirstShow_ = !saved;
    if (saved)
        window_.move(saved->formLeft, saved->formTop);
}

void ScreenPlacement::store(AppSettings& settings) const
{
    settings.formTop = window_.y();
    settings.formLeft = window_.x();
}

void ScreenPlacement::windowShown()
{
    if (shown_)
        return;
    shown_ = true;
    if (centreOnFirstShow_) {
        centreOnFirstShow_ = false;
        centreOnScreen();
    }
    keepOnScreen();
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
    const QRect area = screen->availableGeometry();
    const QSize frameExtra = window_.frameGeometry().size() - window_.size();
    const QSize fitting(
        std::max(window_.minimumWidth(), std::min(window_.width(), area.width() - frameExtra.width())),
        std::max(window_.minimumHeight(), std::min(window_.height(), area.height() - frameExtra.height())));
    if (fitting != window_.size())
        window_.resize(fitting);
    // The client area is what must stay visible; the frame's margins are not
    // known for sure before the window manager has placed it.
    const QRect client = window_.geometry();
    const int left = std::clamp(client.left(), area.left(), std::max(area.left(), area.right() + 1 - client.width()));
    const int top = std::clamp(client.top(), area.top(), std::max(area.top(), area.bottom() + 1 - client.height()));
    if (left != client.left() || top != client.top())
        window_.move(window_.pos() + QPoint(left - client.left(), top - client.top()));
}

} // namespace sorvane
