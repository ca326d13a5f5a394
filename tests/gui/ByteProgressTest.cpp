// The byte bar fed from the engine's worker: posted one count at a time, or,
// while deferred (a run paced by frames), stored until a frame shows the latest.

#include "gui/ByteProgress.h"
#include "gui/WindowLanguage.h"

#include <QCoreApplication>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <thread>

using sorvane::ByteProgress;

namespace {

void onWorker(const std::function<void()>& work)
{
    std::thread worker(work);
    worker.join();
}

TEST(ByteProgress, DeferredCountsWaitForTheFrameWhichShowsTheLatestBody)
{
    QProgressBar bar;
    auto* bytes = new ByteProgress(bar);
    bytes->setDeferred(true);
    onWorker([&] {
        bytes->begin(1000);
        bytes->show(300);
        bytes->show(400);
    });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bar.value(), -1) << "nothing shows before the frame"; // a new bar's value is its minimum - 1
    bytes->showPending();
    EXPECT_EQ(bar.maximum(), 1000);
    EXPECT_EQ(bar.value(), 400);

    // The next body began and sent no count yet: it shows empty, not the last body's count.
    onWorker([&] { bytes->begin(50); });
    bytes->showPending();
    EXPECT_EQ(bar.maximum(), 50);
    EXPECT_EQ(bar.value(), 0);

    // A reset on the bar's own thread stays when the next frame shows what waits.
    onWorker([&] { bytes->show(50); });
    bytes->setPosition(0);
    bytes->showPending();
    EXPECT_EQ(bar.value(), 0);

    // Ending the deferral shows what waits.
    onWorker([&] {
        bytes->begin(200);
        bytes->show(120);
    });
    bytes->setDeferred(false);
    EXPECT_EQ(bar.maximum(), 200);
    EXPECT_EQ(bar.value(), 120);
}

TEST(ByteProgress, CountsFromTheWorkerArePostedWhenNotDeferred)
{
    QProgressBar bar;
    auto* bytes = new ByteProgress(bar);
    onWorker([&] {
        bytes->begin(1000);
        bytes->show(250);
        bytes->show(600); // the update already on its way shows the latest count
    });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bar.maximum(), 1000);
    EXPECT_EQ(bar.value(), 600);
}

// The time left speaks the window's language.
TEST(ByteProgress, TimeLeftInTheWindowsLanguage)
{
    struct Case {
        sorvane::WindowLanguage::Language language;
        const char* left;
        const char* seconds;
    };
    const Case cases[] = { { sorvane::WindowLanguage::Language::English, " left", " s" },
                           { sorvane::WindowLanguage::Language::Japanese, "残り ", " 秒" } };
    for (const Case& c : cases) {
        sorvane::WindowLanguage::apply(*QCoreApplication::instance(), c.language);
        QProgressBar bar;
        auto* bytes = new ByteProgress(bar);
        bytes->begin(20000); // at about 3 kB/s a few seconds are left
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the speed needs a moment of body
        bytes->show(1000);
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(bar.isTextVisible()) << bar.format().toStdString();
        EXPECT_TRUE(bar.format().contains(QString::fromUtf8(c.left))) << bar.format().toStdString();
        EXPECT_TRUE(bar.format().contains(QString::fromUtf8(c.seconds))) << bar.format().toStdString();
    }
}

// A body beyond the bar's int range: the bar's range is the size scaled down
// to fit, and a count shows at its place on that range (half way stays half
// way, the end is the end). Sizes around 2^31 and 2^32 bytes.
TEST(ByteProgress, SizesBeyondTheIntRangeAreScaledToFit)
{
    constexpr std::int64_t Two31 = std::int64_t(1) << 31;
    constexpr std::int64_t Two32 = std::int64_t(1) << 32;
    const std::int64_t sizes[] = {Two31 - 1, Two31, Two31 + 12345, Two32, Two32 + 1, 3 * Two32 + 7, Two32 * 1000};
    for (const std::int64_t size : sizes) {
        SCOPED_TRACE(size);
        QProgressBar bar;
        auto* bytes = new ByteProgress(bar);
        bytes->setMaximum(size);
        ASSERT_GT(bar.maximum(), 0);
        // The whole range is used: at least half of it, as a shift by one bit leaves.
        EXPECT_GE(static_cast<std::int64_t>(bar.maximum()), static_cast<std::int64_t>(INT_MAX) / 2);
        for (const double fraction : {0.0, 0.25, 0.5, 1.0}) {
            SCOPED_TRACE(fraction);
            const auto received = static_cast<std::int64_t>(static_cast<double>(size) * fraction);
            bytes->setPosition(received);
            const double shown = static_cast<double>(bar.value()) / bar.maximum();
            EXPECT_NEAR(shown, fraction, 1e-6);
        }
        bytes->setPosition(size);
        EXPECT_EQ(bar.value(), bar.maximum());
    }
}

} // namespace
