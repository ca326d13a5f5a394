// Renders the README's pictures: the window at its first start, the window
// after a run against the sample site with each row's mark, the failure
// prompt with its reason, and sorvane-mirror's output as a terminal shows it.
// The window speaks LANGUAGE (ja or en; the English pictures are named
// *-en.png) and saves into FOLDER, which is emptied first: a plain path reads
// better in a picture than a temporary one.
//
//   scripts/serve-demo.sh build
//   QT_QPA_PLATFORM=offscreen build/tests/sorvane_screenshots http://127.0.0.1:8750/ docs ja ~/Downloads/sorvane build/sorvane-mirror
//   QT_QPA_PLATFORM=offscreen build/tests/sorvane_screenshots http://127.0.0.1:8750/ docs en ~/Downloads/sorvane

#include "core/SiteAddress.h"
#include "gui/CheckListBox.h"
#include "gui/Desktop.h"
#include "gui/WindowLanguage.h"
#include "gui/MainWindow.h"
#include "support/ModalDialogs.h"
#include "support/WindowControls.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using sorvane::test::C;
using sorvane::test::ModalDialogs;

namespace {

// Text lines drawn as a dark terminal window draws them.
QImage terminalPicture(const QString& prompt, const QStringList& lines)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(14);
    const QFontMetrics metrics(mono);
    int width = metrics.horizontalAdvance(prompt);
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int lineHeight = metrics.height() + 2;
    QImage image(width + 32, lineHeight * (static_cast<int>(lines.size()) + 2) + 24, QImage::Format_RGB32);
    image.fill(QColor(0x1e, 0x1f, 0x22));
    QPainter painter(&image);
    painter.setFont(mono);
    int y = 12 + metrics.ascent();
    painter.setPen(QColor(0x8a, 0xe2, 0x34));
    painter.drawText(16, y, prompt);
    for (const QString& line : lines) {
        y += lineHeight;
        painter.setPen(line.startsWith("failed") ? QColor(0xef, 0x53, 0x50)
                       : line.startsWith("summary") ? QColor(0xff, 0xff, 0xff)
                                                    : QColor(0xd0, 0xd0, 0xd0));
        painter.drawText(16, y, line);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    sorvane::Desktop::prepareApplication(app);
    const QString language = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (argc < 5 || sorvane::siteAddressProblem(QString::fromLocal8Bit(argv[1]))
        || (language != QLatin1String("ja") && language != QLatin1String("en"))) {
        std::fprintf(stderr, "usage: %s SITE_URL OUT_DIR ja|en FOLDER [SORVANE_MIRROR]\n", argv[0]);
        return 2;
    }
    const bool english = language == QLatin1String("en");
    sorvane::WindowLanguage::apply(app, english ? sorvane::WindowLanguage::Language::English
                                                : sorvane::WindowLanguage::Language::Japanese);
    const auto picture = [&](const char* name) {
        return QDir(QString::fromLocal8Bit(argv[2])).filePath(QString::fromLatin1(name) + (english ? "-en.png" : ".png"));
    };
    const QString site = QString::fromLocal8Bit(argv[1]);
    const QString mirror = QDir::cleanPath(QString::fromLocal8Bit(argv[4]));
    QDir(mirror).removeRecursively();
    QTemporaryDir tmp;
    qputenv("XDG_STATE_HOME", QFile::encodeName(tmp.filePath("state")));

    sorvane::MainWindow form(site, tmp.filePath("sorvane.ini"));
    form.show();
    QApplication::processEvents();
    if (!form.grab().save(picture("sorvane-window")))
        return 1;

    C(form).saveFolderEdit->setText(mirror);
    {
        ModalDialogs dialogs;
        C(form).listButton->click();
        if (!dialogs.seen().empty())
            std::fprintf(stderr, "List showed: %s\n", qPrintable(dialogs.seen()[0].text));
    }

    // One archive has a local copy the user made read-only: its row fails.
    const QString lockedEntry = C(form).catalogueList->rowText(3);
    const QString locked = mirror + "/" + QString(lockedEntry).replace('\\', '/');
    QDir().mkpath(QFileInfo(locked).path());
    {
        QFile copy(locked);
        copy.open(QIODevice::WriteOnly);
        copy.write("an old copy");
    }
    const struct timespec old[2] = {{0, UTIME_OMIT}, {946684800, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(locked).constData(), old, 0);
    ::chmod(QFile::encodeName(locked).constData(), 0444);

    bool prompted = false;
    ModalDialogs dialogs;
    dialogs.expect([&](QWidget* w) {
        prompted = w->grab().save(picture("sorvane-failure"));
        ModalDialogs::pressEnter()(w);
    });
    dialogs.expect(ModalDialogs::pressButton("OK"));
    C(form).downloadButton->click();
    C(form).catalogueList->scrollToTop();
    QApplication::processEvents();
    if (!prompted || !form.grab().save(picture("sorvane-after-run")))
        return 1;

    if (argc > 5 && !english) {
        const QString second = mirror + "-2";
        QDir(second).removeRecursively();
        const QStringList args = {"--site", site, "--to", second};
        QProcess run;
        run.start(QString::fromLocal8Bit(argv[5]), args);
        run.waitForFinished(120000);
        QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() > 14)
            lines = lines.mid(0, 6) + QStringList {"..."} + lines.mid(lines.size() - 7);
        const QString prompt = "$ sorvane-mirror " + QStringList(args).replaceInStrings(QDir::homePath(), "~").join(' ');
        QDir(second).removeRecursively();
        if (!terminalPicture(prompt, lines).save(picture("sorvane-mirror")))
            return 1;
    }
    return 0;
}
