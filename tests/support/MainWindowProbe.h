/*
 * Gives tests access to a window's settings, last run totals, engine inputs and cancel state, and
 * lets them set its controls cursor. It only borrows the window, which must outlive the probe.
 */
#pragma once

#include "gui/MainWindow.h"

#include <QString>

// Reads what the window's last download run recorded, for the tests.
struct MainWindowProbe {
    explicit MainWindowProbe(sorvane::MainWindow& window) : w(window) {}
    sorvane::MainWindow& w;

    const QString& IniFileName() const { return w.settingsFile_; }
    const QString& SaveFolderName() const { return w.saveFolderName_; }
    // Read from the window's last run record, whereas the file details below come from the
    // engine's last inputs.
    std::int32_t TotalFilesCnt() const { return w.lastRun_.total; }
    const QString& SaveFileName() const { return w.engine_.lastInputs().localPath; }
    const QString& SourceFile() const { return w.engine_.lastInputs().sourceUrl; }
    std::int64_t SourceFileSize() const { return w.engine_.lastInputs().size; }
    bool IsCancel() const { return w.engine_.cancelRequested(); }
    std::optional<std::chrono::sys_seconds> LastModified() const { return w.engine_.lastInputs().lastModified; }

    void SetControlsCursor(sorvane::ControlsCursor cursor) { w.setControlsCursor(cursor); }
};
