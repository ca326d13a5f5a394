// The whole program against the generated sample site, served by the real
// sample server: List, a first Download, a second one that fetches nothing,
// and a third after one archive on the site became newer.

#include "gui/MainWindow.h"
#include "gui/CheckListBox.h"
#include "support/WindowControls.h"
#include "support/MainWindowProbe.h"
#include "support/ModalDialogs.h"
#include "support/SampleSiteServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

using sorvane::CheckListBox;
using sorvane::MainWindow;
using sorvane::test::FileState;
using sorvane::test::ModalDialogs;
using sorvane::test::readAll;
using sorvane::test::readLines;
using sorvane::test::SampleSiteServer;
using sorvane::test::stateOf;
using sorvane::test::waitUntil;

using sorvane::test::C;
namespace {

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // A copy, so the test may make one archive newer without touching the build's site.
        ASSERT_NO_FATAL_FAILURE(sample.start(tmp.path()));
        site = sample.site;
        log = sample.requestLog;
        baseUrl = sample.baseUrl;
        files = sample.files;
        save = tmp.filePath("mirror");
    }

    QStringList requestsSinceLast()
    {
        const QStringList all = readLines(log);
        const QStringList fresh = all.mid(seenRequests);
        seenRequests = static_cast<int>(all.size());
        return fresh;
    }

    // Runs Download and answers the summary; the window must show no other dialog.
    // lastMethod: the method of the run's last request ("GET" when the last row
    // is fetched, else "HEAD").
    void download(MainWindow& window, const QString& lastMethod)
    {
        ModalDialogs dialogs;
        dialogs.expect(ModalDialogs::pressButton("OK"));
        C(window).downloadButton->click();
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0].text, "ダウンロードが終了しました");
        EXPECT_EQ(dialogs.unexpected(), 0);
        // The requests come one after the other and the server writes each
        // line as it answers; once the line of the run's last request (the
        // last row's, at the URL it ended on) is in the log, every line is.
        const QString sourceUrl = MainWindowProbe(window).SourceFile();
        ASSERT_TRUE(sourceUrl.startsWith(baseUrl)) << sourceUrl.toStdString();
        const QString lastLine = lastMethod + " /" + sourceUrl.mid(baseUrl.size()) + " ";
        ASSERT_TRUE(waitUntil([&] {
            for (const QString& line : readLines(log).mid(seenRequests))
                if (line.startsWith(lastLine))
                    return true;
            return false;
        })) << "the log never showed " << lastLine.toStdString();
    }

    QTemporaryDir tmp;
    SampleSiteServer sample;
    QString site, save, log, baseUrl;
    std::map<QString, QString> files; // site path -> file below the site folder
    int seenRequests = 0;
};

TEST_F(EndToEndTest, ListDownloadAndKeepTheMirrorUpToDate)
{
    MainWindow window(baseUrl, tmp.filePath("sorvane.ini"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    C(window).saveFolderEdit->setText(save);

    // List: every expected row, in order, and no message.
    {
        ModalDialogs dialogs;
        C(window).listButton->click();
        EXPECT_TRUE(dialogs.seen().empty()) << dialogs.seen()[0].text.toStdString();
    }
    QStringList rows;
    for (int i = 0; i < C(window).catalogueList->count(); ++i)
        rows << C(window).catalogueList->rowText(i);
    EXPECT_EQ(rows, readLines(site + "/expected-catalogue.txt"));
    ASSERT_TRUE(C(window).downloadButton->isEnabled());
    requestsSinceLast();

    // First Download: every archive, byte for byte, stamped with the server's date.
    download(window, "GET");
    QStringList zips;
    for (const auto& [sitePath, file] : files) {
        SCOPED_TRACE(sitePath.toStdString());
        const QString local = save + "/" + sitePath;
        const QString served = site + "/" + file;
        ASSERT_TRUE(QFileInfo::exists(local));
        EXPECT_EQ(readAll(local), readAll(served));
        EXPECT_EQ(QFileInfo(local).lastModified(), QFileInfo(served).lastModified());
        EXPECT_FALSE(QFileInfo::exists(local + ".part"));
        zips << local;
    }
    // Nothing but the mirrored archives below the save folder.
    int written = 0;
    for (QDirIterator it(save, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++written;
    EXPECT_EQ(written, static_cast<int>(files.size()));
    // Each one a valid zip archive.
    QProcess check;
    QStringList args = {"-c",
                        "import sys, zipfile\n"
                        "bad = [p for p in sys.argv[1:] if zipfile.ZipFile(p).testzip() is not None]\n"
                        "sys.exit(1 if bad else 0)\n"};
    args << zips;
    check.start("python3", args);
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
    QStringList gets;
    for (const QString& r : requestsSinceLast())
        if (r.startsWith("GET "))
            gets << r;
    EXPECT_EQ(gets.size(), static_cast<int>(files.size())) << gets.join('\n').toStdString();

    // Second Download: HEAD requests only, every file left untouched.
    std::map<QString, FileState> before;
    for (const auto& [sitePath, file] : files)
        before[sitePath] = stateOf(save + "/" + sitePath);
    download(window, "HEAD");
    for (const QString& r : requestsSinceLast())
        EXPECT_TRUE(r.startsWith("HEAD ")) << r.toStdString();
    for (const auto& [sitePath, state] : before)
        EXPECT_TRUE(stateOf(save + "/" + sitePath) == state) << sitePath.toStdString();

    // One archive on the site becomes newer: the third Download fetches exactly that one.
    const QString changed = "Tarvo/kitpack/GridKit.zip";
    ASSERT_TRUE(files.count(changed));
    const QString servedFile = site + "/" + files[changed];
    const QDateTime newer = QFileInfo(servedFile).lastModified().addDays(3);
    {
        QFile touch(servedFile);
        ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touch.setFileTime(newer, QFileDevice::FileModificationTime));
    }
    download(window, "HEAD");
    QStringList thirdGets;
    for (const QString& r : requestsSinceLast())
        if (r.startsWith("GET "))
            thirdGets << r.section(' ', 0, 1);
    EXPECT_EQ(thirdGets, QStringList{"GET /" + changed});
    EXPECT_EQ(QFileInfo(save + "/" + changed).lastModified(), newer);
    for (const auto& [sitePath, state] : before) {
        if (sitePath != changed) {
            EXPECT_TRUE(stateOf(save + "/" + sitePath) == state) << sitePath.toStdString();
        }
    }
}

} // namespace
