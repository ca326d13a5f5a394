// Renders the README's pictures of the window: its first look, and a filled
// catalogue with a download in progress against the sample site.
//
//   scripts/serve-demo.sh start build
//   QT_QPA_PLATFORM=offscreen build/docs/sorvane_screenshots http://127.0.0.1:8750/ docs

#include "gui/MainWindow.h"
#include "gui/CheckListBox.h"
#include "support/WindowControls.h"
#include "support/ModalDialogs.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using sorvane::test::C;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SITE_URL OUT_DIR\n", argv[0]);
        return 2;
    }
    const QString site = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir tmp;

    MainWindow form(site, tmp.filePath("sorvane.ini"));
    form.show();
    QApplication::processEvents();
    if (!form.grab().save(out.filePath("sorvane-window.png")))
        return 1;

    C(form).LabeledEdit1->setText(tmp.filePath("mirror"));
    {
        sorvane::test::ModalDialogs dialogs;
        C(form).Button1->click();
        if (!dialogs.seen().empty())
            std::fprintf(stderr, "List showed: %s\n", qPrintable(dialogs.seen()[0].text));
    }

    // Grab once a larger archive is on its way, about a third of the files done.
    bool grabbed = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const int files = C(form).ProgressBar1->value();
        const QProgressBar* bytes = C(form).ProgressBar2;
        if (!grabbed && files * 3 >= C(form).ProgressBar1->maximum() && bytes->maximum() > 100000
            && bytes->value() > bytes->maximum() / 4 && bytes->value() < bytes->maximum()) {
            grabbed = form.grab().save(out.filePath("sorvane-download.png"));
        }
    });
    probe.start(0);
    sorvane::test::ModalDialogs dialogs;
    dialogs.expect(sorvane::test::ModalDialogs::pressButton("OK"));
    C(form).Button2->click();
    if (!grabbed)
        std::fprintf(stderr, "no moment of a transfer in progress was caught\n");
    return grabbed ? 0 : 1;
}
