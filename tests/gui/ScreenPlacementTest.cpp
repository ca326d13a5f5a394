// Where the window stands: its whole frame inside the screen's available area,
// the rule on its own, and the real window under a window manager that draws
// frames, with what the settings file keeps afterwards.

#include "gui/MainWindow.h"
#include "gui/ScreenPlacement.h"
#include "settings/AppSettings.h"
#include "support/ModalDialogs.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

using sorvane::AppSettings;
using sorvane::MainWindow;
using sorvane::ScreenPlacement;
using sorvane::test::waitUntil;

namespace {

std::string describe(const QRect& r)
{
    std::ostringstream out;
    out << r.width() << "x" << r.height() << (r.left() < 0 ? "" : "+") << r.left() << (r.top() < 0 ? "" : "+")
        << r.top();
    return out.str();
}

struct FrameCase {
    const char* name;
    QRect area;
    QRect frame;
    QMargins margins;
    QSize minimumClient;
    QRect expected;
};

TEST(ScreenPlacement, FrameInsideTheArea)
{
    // The 1280 x 800 screen at scale 2, and a frame with a title bar 10 high.
    const QRect small(0, 0, 640, 400);
    const QMargins titled(1, 10, 1, 3);
    const QSize minimum(300, 250);
    const std::vector<FrameCase> cases = {
        {"inside stays", small, QRect(100, 50, 348, 313), titled, minimum, QRect(100, 50, 348, 313)},
        {"above and left of the area moves in", small, QRect(-70, -12, 348, 313), titled, minimum,
         QRect(0, 0, 348, 313)},
        {"beyond the bottom right moves back", small, QRect(900, 700, 348, 313), titled, minimum,
         QRect(292, 87, 348, 313)},
        {"taller than the area: the client shrinks until the frame fits", small, QRect(0, 0, 348, 423), titled,
         minimum, QRect(0, 0, 348, 400)},
        {"wider than the area: the same across", small, QRect(-5, 0, 700, 313), titled, minimum,
         QRect(0, 0, 640, 313)},
        {"a minimum taller than the area: the title bar stays at the top", small, QRect(0, -20, 348, 463), titled,
         QSize(300, 450), QRect(0, 0, 348, 463)},
        {"not framed yet: the client itself fits", small, QRect(0, -12, 346, 410), QMargins(), minimum,
         QRect(0, 0, 346, 400)},
        {"an area below a panel on a second screen", QRect(1280, 30, 1280, 994), QRect(1200, 0, 348, 313), titled,
         minimum, QRect(1280, 30, 348, 313)},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = ScreenPlacement::frameInside(c.frame, c.margins, c.minimumClient, c.area);
        EXPECT_EQ(placed, c.expected) << describe(placed) << " instead of " << describe(c.expected);
    }
}

// Run as gui.FramedScreenAtScale2 by tests/gui/framed-screen.sh, on an Xvfb
// screen of 1280 x 800 of its own with openbox drawing frames, at scale 2: the
// designed window is taller than the screen, and a saved position at or beyond
// the top left edge would put the title bar above the screen if only the
// client area were kept on it.
TEST(FramedScreen, WholeFrameOnTheScreenAndItsPositionSaved)
{
    if (qgetenv("SORVANE_FRAMED_SCREEN") != "1")
        GTEST_SKIP() << "runs as gui.FramedScreenAtScale2 (tests/gui/framed-screen.sh)";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->devicePixelRatio(), 2.0);
    ASSERT_EQ(screen->geometry().size() * 2, QSize(1280, 800));
    const QRect area = screen->availableGeometry();
    const QString site = QStringLiteral("http://127.0.0.1:9/");

    struct Case {
        const char* name;
        std::optional<QByteArray> position; // nothing: no settings file, the window is centred
    };
    const std::vector<Case> cases = {
        {"at the top left corner", QByteArray("FormTop=0\r\nFormLeft=0\r\n")},
        {"a little above and left of the screen", QByteArray("FormTop=-12\r\nFormLeft=-8\r\n")},
        {"beyond the bottom right", QByteArray("FormTop=700\r\nFormLeft=900\r\n")},
        {"no settings file", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString ini = dir.filePath("sorvane.ini");
        if (c.position) {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[AppInfo]\r\nDefaultDir=" + dir.path().toUtf8() + "\r\n" + *c.position);
        }

        // Shown, framed by the window manager, then placed inside the screen.
        const auto showFramed = [&](MainWindow& window) {
            window.show();
            if (!QTest::qWaitForWindowExposed(&window))
                return false;
            return waitUntil([&] { return window.frameGeometry() != window.geometry(); }, 10000);
        };
        QPoint framedAt;
        {
            MainWindow window(site, ini);
            ASSERT_TRUE(showFramed(window)) << "no frame around the window: is the window manager running?";
            EXPECT_TRUE(waitUntil([&] { return area.contains(window.frameGeometry()); }, 5000))
                << describe(window.frameGeometry()) << " not inside " << describe(area);
            // The title bar's top is on the screen, not only the client area.
            EXPECT_GE(window.frameGeometry().top(), area.top());
            EXPECT_LT(window.frameGeometry().top(), window.geometry().top());
            EXPECT_GE(window.height(), window.minimumHeight());
            framedAt = window.frameGeometry().topLeft();
            EXPECT_TRUE(window.close());
        }

        // What is saved is the frame's top left, on the screen.
        const std::optional<AppSettings> saved = AppSettings::load(ini);
        ASSERT_TRUE(saved.has_value());
        EXPECT_GE(saved->formTop, 0);
        EXPECT_GE(saved->formLeft, 0);
        EXPECT_EQ(QPoint(saved->formLeft, saved->formTop), framedAt);

        // Opened again from it, the frame stands where it stood.
        MainWindow again(site, ini);
        ASSERT_TRUE(showFramed(again));
        EXPECT_TRUE(waitUntil([&] { return again.frameGeometry().topLeft() == framedAt; }, 5000))
            << describe(again.frameGeometry()) << " instead of at " << framedAt.x() << "," << framedAt.y();
    }
}

} // namespace
