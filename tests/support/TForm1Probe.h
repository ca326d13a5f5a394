/*
 * Lets tests see and set the form's private fields directly. The getters go through a held
 * reference and keep nothing of their own, so a later call shows what the form holds by then.
 * SetWorkerInputs writes into the same fields.
 */
#pragma once

#include "app/SorvaneUnit.h"
#include "net/FileStream.h"

// Reads and drives the window's private state record from the tests.
struct TForm1Probe {
    explicit TForm1Probe(TForm1& form) : f(form) {}
    // Held by reference, so the form must outlive the probe.
    TForm1& f;

    const QString& IniFileName() const { return f.FIniFileName; }
    const QString& SaveFolderName() const { return f.FSaveFolderName; }
    std::int32_t TotalFilesCnt() const { return f.FTotalFilesCnt; }
    const QString& SaveFileName() const { return f.FSaveFileName; }
    const QString& SourceFile() const { return f.FSourceFile; }
    std::int64_t SourceFileSize() const { return f.FSourceFileSize; }
    bool IsCancel() const { return f.FIsCancel; }
    double LastModified() const { return f.FLastModified; }
    bool DownLoadError() const { return f.FDownLoadError; }
    bool ChangeDateTime() const { return f.FChangeDateTime; }
    bool HasStream() const { return f.FStream != nullptr; }

    void SetControlsCursor(short cursor) { f.SetControlsCursor(cursor); }
    // Sets the worker's inputs as the download run does before a start.
    void SetWorkerInputs(const QString& url, const QString& localPath, std::int64_t size, double lastModified)
    {
        f.FSourceFile = url;
        f.FSaveFileName = localPath;
        f.FSourceFileSize = size;
        f.FLastModified = lastModified;
        // Cleared so that a result left by an earlier run isn't taken for this one's; FIsCancel
        // stays as it was.
        f.FDownLoadError = false;
        f.FChangeDateTime = false;
    }
};
