// The window's job runner: a job runs on the runner's worker thread and run()
// returns after it; run() belongs to the thread that made the runner.

#include "gui/WindowJobRunner.h"

#include <gtest/gtest.h>

#include <thread>

using sorvane::WindowJobRunner;

namespace {

TEST(WindowJobRunner, RunsTheJobOnItsWorkerAndReturnsAfterIt)
{
    WindowJobRunner runner;
    const std::thread::id window = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
        std::thread::id ranOn;
        bool done = false;
        runner.run([&] {
            ranOn = std::this_thread::get_id();
            done = true;
        });
        EXPECT_TRUE(done);
        EXPECT_NE(ranOn, window);
    }
}

#ifdef SORVANE_THREAD_CHECKS

TEST(WindowJobRunnerDeathTest, RunFromAnotherThreadAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WindowJobRunner runner;
    EXPECT_DEATH(std::thread([&] { runner.run([] {}); }).join(),
                 "thread rule broken in run \\(.*gui/WindowJobRunner\\.cpp:[0-9]+\\): called on thread");
}

#endif

} // namespace
