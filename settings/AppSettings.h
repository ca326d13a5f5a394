#pragma once

#include <QString>

#include <optional>

namespace sorvane {

// The [AppInfo] section of the settings file: the save folder, the window
// position, and the site both programs mirror.
struct AppSettings {
    // The key of the site's base address; written by the user, never by the programs.
    static constexpr const char* SiteKey = "SiteURL";

    QString defaultDir; // the save-folder text as the user left it
    int formTop = 0;
    int formLeft = 0;
    QString siteUrl; // SiteURL, trimmed; empty when the key is missing or blank: the built-in site

    // Why siteUrl cannot be the site, naming the settings file at path and the
    // key ("<path>: [AppInfo] SiteURL: the site address must end in '/': ...");
    // nothing when it is usable or empty.
    std::optional<QString> siteUrlProblem(const QString& path) const;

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
    // Writes the three keys in order (SiteURL and every other line stay as they are); a refused write ends the save quietly,
    // keys written before it keep their new values.
    static bool save(const QString& path, const AppSettings& settings);
};

} // namespace sorvane
