#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// The [AppInfo] section of the settings file: the save folder and the window position.
struct AppSettings {
    QString defaultDir; // the save-folder text as the user left it
    int formTop = 0;
    int formLeft = 0;

    // The executable's path with its extension changed to ".ini".
    static QString pathBesideExecutable();
    // Where the settings live: the file beside the executable when it exists
    // or its folder may be written (a portable copy keeps working), else
    // $XDG_CONFIG_HOME/sorvane/sorvane.ini (~/.config/sorvane/ by default).
    static QString locate(const QString& besideExecutable);
    // The save folder of a first start: $XDG_DOWNLOAD_DIR/sorvane as
    // ~/.config/user-dirs.dirs names it, else (unset, or the home folder
    // itself) ~/Downloads/sorvane.
    static QString defaultSaveFolder();
    // The settings when a file (not a folder; a link is followed) is there,
    // missing or malformed values giving "" and 0; nothing when there is no file.
    static std::optional<AppSettings> load(const QString& path);
    // Writes the three keys in order; a refused write ends the save quietly,
    // keys written before it keep their new values.
    static bool save(const QString& path, const AppSettings& settings);
};

} // namespace sorvane
