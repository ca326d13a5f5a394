#pragma once

#include "gui/MainWindow.h"

#include <QString>

// Reads what the window's last download run recorded, for the tests, through
// the window's public calls.
struct MainWindowProbe {
    explicit MainWindowProbe(sorvane::MainWindow& window) : w(window) {}
    sorvane::MainWindow& w;

    const QString& IniFileName() const { return w.settingsFile(); }
    const QString& SaveFolderName() const { return w.saveFolderName(); }
    std::int32_t TotalFilesCnt() const { return w.lastRun().total; }
    const QString& SaveFileName() const { return w.engine().lastInputs().localPath; }
    const QString& SourceFile() const { return w.engine().lastInputs().sourceUrl; }
    std::int64_t SourceFileSize() const { return w.engine().lastInputs().size; }
    bool IsCancel() const { return w.engine().cancelRequested(); }
    std::optional<std::chrono::sys_seconds> LastModified() const { return w.engine().lastInputs().lastModified; }

    void SetControlsCursor(sorvane::ControlsCursor cursor) { w.setControlsCursor(cursor); }
};
