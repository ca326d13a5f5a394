#pragma once

#include <optional>

class QWidget;

namespace sorvane {

struct AppSettings;

// Where the window stands: the position the settings kept or the screen's centre, and always on a screen.
class ScreenPlacement {
public:
    explicit ScreenPlacement(QWidget& window) : window_(window) {}

    // Moves the window to the saved position; with no settings it is centred when first shown.
    void restore(const std::optional<AppSettings>& saved);
    // The window's position into the settings to save.
    void store(AppSettings& settings) const;
    // From the window's showEvent: the first show centres it if nothing was saved and keeps it on a screen.
    void windowShown();

private:
    void centreOnScreen();
    // Inside the screen's available area: shrunk within the minimum size, moved on screen.
    void keepOnScreen();

    QWidget& window_;
    bool centreOnFirstShow_ = false;
    bool shown_ = false;
};

} // namespace sorvane
