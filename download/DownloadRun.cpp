// The download run over the checked rows, Cancel, and the transfer worker's body.

#include "app/SorvaneUnit.h"

#include "app/TCheckListBox.h"
#include "download/LocalFiles.h"
#include "download/ThreadComponent.h"
#include "net/FileStream.h"
#include "net/HttpClient.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <optional>

namespace {

// A body is written here first and renamed over the local file only when it
// is complete, so a failed or cancelled transfer never costs the old copy.
QString TemporaryPathFor(const QString& localPath)
{
    return localPath + QStringLiteral(".part");
}

} // namespace

void TForm1::IdThreadComponent1Run()
{
    // Closing steps, on every path: no further pass, no connection, no file.
    struct ClosingSteps {
        TForm1& form;
        ~ClosingSteps()
        {
            form.IdThreadComponent1->Stop();
            if (form.IdHTTP1->Connected())
                form.IdHTTP1->Disconnect();
            form.FStream.reset();
        }
    } closing{*this};

    if (sorvane::LocalFiles::FileExists(FSaveFileName)
        && sorvane::LocalFiles::FileLastWriteLocal(FSaveFileName) >= FLastModified)
        return; // up to date: nothing fetched, nothing touched

    FChangeDateTime = true;
    const QString temporary = TemporaryPathFor(FSaveFileName);
    if (!FStream)
        FStream = std::make_unique<sorvane::FileStream>(sorvane::LocalFiles::ToNativePath(temporary));

    try {
        IdHTTP1->Get(FSourceFile, *FStream);
        FStream->close();
    } catch (...) {
        FDownLoadError = true;
        FStream.reset();
        sorvane::LocalFiles::DeleteFile(temporary);
        return;
    }
    FStream.reset();
    if (!sorvane::LocalFiles::ReplaceFile(temporary, FSaveFileName)) {
        // The local path cannot take a file (it names a folder, say): like a
        // file that cannot be created, the stamping then reports it.
        sorvane::LocalFiles::DeleteFile(temporary);
        throw sorvane::PathError("cannot replace " + FSaveFileName.toStdString());
    }
}

void TForm1::WaitForWorker()
{
    // Wakes on every event and on the worker's completion, which is posted
    // after its closing steps; no polling.
    QEventLoop loop;
    workerWait_ = &loop;
    while (!workerDone_)
        loop.exec();
    workerWait_ = nullptr;
}

void TForm1::Button3Click()
{
    if (IdHTTP1->Connected()) {
        FIsCancel = true;
        IdHTTP1->Disconnect();
        IdThreadComponent1->Stop();
    }
}

void TForm1::Button2Click()
{
    runInProgress_ = true;
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    Button3->setEnabled(true);
    SpeedButton1->setEnabled(false);
    LabeledEdit1->setEnabled(false);

    ProgressBar1->setValue(0);
    ApplyBytePosition(0);
    FTotalFilesCnt = 0;
    for (int i = 0; i < CheckListBox1->Count(); ++i)
        FTotalFilesCnt += CheckListBox1->Checked(i) ? 1 : 0;
    SetBar(ProgressBar1, FTotalFilesCnt, 0);
    FIsCancel = false;
    SetControlsCursor(crHourGlass);

    const QString saveRoot = sorvane::SiteLayout::SaveRoot(LabeledEdit1->text());
    for (const QString& folder : sorvane::SiteLayout::LocalFolders())
        sorvane::LocalFiles::ForceDirectories(saveRoot + folder);

    std::int32_t processed = 0;
    QString currentEntry;
    bool transferFailed = false;

    const auto giveControlsBack = [this] {
        SetBar(ProgressBar1, FTotalFilesCnt, 0);
        ApplyBytePosition(0);
        LabeledEdit1->setEnabled(true);
        SetStatusText(QString());
        Button1->setEnabled(true);
        Button2->setEnabled(true);
        Button3->setEnabled(false);
        SpeedButton1->setEnabled(true);
        runInProgress_ = false;
    };

    std::optional<QString> error;
    try {
        const int rows = CheckListBox1->Count();
        for (int i = 0; i < rows && i < CheckListBox1->Count(); ++i) {
            if (!CheckListBox1->Checked(i))
                continue;
            SetStatusText(QStringLiteral("%1 個中 %2 番目をダウンロード処理中").arg(FTotalFilesCnt).arg(processed + 1));
            Label1->repaint();

            currentEntry = CheckListBox1->Text(i);
            bool headSucceeded = false;
            transferFailed = false;
            CheckListBox1->SetItemIndex(i);
            FSourceFile = site_.DownloadUrl(currentEntry);
            ApplyBytePosition(0);
            IdHTTP1->SetHandleRedirects(true);

            // An entry comes from the site's pages: one that would leave the save
            // folder is never requested and never written; it fails like a HEAD.
            if (sorvane::LocalFiles::EntryStaysInside(currentEntry)) {
                try {
                    IdHTTP1->Head(FSourceFile);
                    headSucceeded = true;
                } catch (...) {
                    if (IdHTTP1->ResponseCode() == 302) {
                        IdHTTP1->Head(IdHTTP1->Response().Location); // its failure ends the run
                        headSucceeded = true;
                    }
                }
            }

            if (headSucceeded) {
                FSourceFile = IdHTTP1->URL().URI();
                FSaveFileName = sorvane::SiteLayout::LocalPath(LabeledEdit1->text(), currentEntry);
                FSourceFileSize = IdHTTP1->Response().ContentLength;
                FLastModified = IdHTTP1->Response().LastModified;
                SetControlsCursor(crHourGlass);
                FDownLoadError = false;
                FChangeDateTime = false;
                workerDone_ = false;
                IdThreadComponent1->Start();
                WaitForWorker();
                transferFailed = FChangeDateTime && FDownLoadError;
                if (FChangeDateTime && !FDownLoadError) {
                    // Linux keeps no settable creation time; the last-write time is
                    // the one the up-to-date test reads.
                    sorvane::LocalFiles::SetFileLastWriteLocal(FSaveFileName, FLastModified);
                }
            }

            if (FIsCancel)
                break;
            if (!headSucceeded || FDownLoadError) {
                const int answer = ShowFailurePrompt(currentEntry);
                FDownLoadError = false;
                if (answer == 6) {
                    FIsCancel = true;
                    break;
                }
            }
            ++processed;
            SetBar(ProgressBar1, FTotalFilesCnt, processed);
            ProgressBar1->repaint();
        }

        SetControlsCursor(crDefault);
        QString summary;
        if (FIsCancel) {
            if (transferFailed)
                sorvane::LocalFiles::DeleteFile(TemporaryPathFor(FSaveFileName));
            SetStatusText(QStringLiteral("%1 / %2 番目でダウンロード中止").arg(processed + 1).arg(FTotalFilesCnt));
            summary = currentEntry + QStringLiteral("\r\n") + QStringLiteral("でダウンロードを中止しました");
        } else {
            SetStatusText(QStringLiteral("%1 個中 %2 番目のダウンロード終了").arg(FTotalFilesCnt).arg(processed));
            summary = QStringLiteral("ダウンロードが終了しました");
        }
        ShowInformation(summary);
        giveControlsBack();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("Download failed");
    }
    if (error) {
        // An error ends the run: controls back first, then the message.
        SetControlsCursor(crDefault);
        giveControlsBack();
        ShowError(*error);
    }

    if (closePending_) {
        closePending_ = false;
        close();
    }
}
