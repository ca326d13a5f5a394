#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace sorvane {

struct AppSettings;

// Where the window stands: the position the settings kept or the screen's
// centre, and always on a screen with its whole frame, title bar included.
// Positions are the frame's top left, as the settings file keeps them.
class ScreenPlacement : public QObject {
public:
    explicit ScreenPlacement(QWidget& window);

    // Before the window is first shown: puts it at the saved position, or
    // centred with no settings, inside the screen.
    void restore(const std::optional<AppSettings>& saved);
    // The window's position into the settings to save.
    void store(AppSettings& settings) const;
    // From the window's showEvent: after the first show the placement is done
    // again once the window manager's frame is around the window.
    void windowShown();

    // The frame rectangle, inside area, for a frame around a client area with
    // the given margins: the client shrunk to let the frame fit (never below
    // minimumClient), then moved in. A frame that cannot fit keeps its top
    // left in the area, so the title bar stays reachable.
    static QRect frameInside(const QRect& frame, const QMargins& margins, const QSize& minimumClient,
                             const QRect& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void centreOnScreen();
    void keepOnScreen();
    QMargins frameMargins() const;

    QWidget& window_;
    bool centreOnFirstShow_ = false;
    bool shown_ = false;
    // The first show comes before a window manager has put its frame around
    // the window: the placement is done again once the frame is there.
    bool awaitingFrame_ = false;
};

} // namespace sorvane
