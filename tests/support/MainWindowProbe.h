/*
 * Forwards each call to a main window that the test owns, keeping no copies, so every read shows
 * the window's state at that moment.
 */
#pragma once

#include "gui/MainWindow.h"

#include <QString>

// Reads what the window's last download run recorded, for the tests, through
// the window's public calls.
struct MainWindowProbe {
    explicit MainWindowProbe(sorvane::MainWindow& window) : window(window) {}
    // Only a reference is held, so the window must outlive the probe.
    sorvane::MainWindow& window;

    const QString& IniFileName() const { return window.settingsFile(); }
    const QString& SaveFolderName() const { return window.saveFolderName(); }
    std::int32_t TotalFilesCnt() const { return window.lastRun().total; }
    const QString& SaveFileName() const { return window.engine().lastInputs().localPath; }
    const QString& SourceFile() const { return window.engine().lastInputs().sourceUrl; }
    std::int64_t SourceFileSize() const { return window.engine().lastInputs().size; }
    bool IsCancel() const { return window.engine().cancelRequested(); }
    std::optional<std::chrono::sys_seconds> LastModified() const { return window.engine().lastInputs().lastModified; }

    // The one call here that changes the window instead of reading from it.
    void SetControlsCursor(sorvane::ControlsCursor cursor) { window.setControlsCursor(cursor); }
};
