// The window's job runner: a job runs on the runner's worker thread and run()
// returns after it; run() belongs to the thread that made the runner.

#include "gui/WindowJobRunner.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using sorvane::WindowJobRunner;

namespace {

using namespace std::chrono_literals;

// A runner that never hands a job back would hang its test until the test
// driver's time limit: the watchdog ends the process first, naming the test.
class Watchdog {
public:
    static constexpr auto Limit = 60s;

    Watchdog()
        : name_(::testing::UnitTest::GetInstance()->current_test_info()->name()),
          thread_([this] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, Limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "WindowJobRunner: %s still waits after %llds: the runner hangs\n", name_.c_str(),
                               static_cast<long long>(Limit.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string name_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

TEST(WindowJobRunner, RunsTheJobOnItsWorkerAndReturnsAfterIt)
{
    const Watchdog watchdog;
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

// Jobs come back to back (the worker still watches for the next one) or after
// a pause (it sleeps and must be woken); they take no time (the window thread
// watches for the end) or longer than a moment (it waits in its event loop).
// Either way each job runs once, in order, and what it posted to the window
// thread has arrived when run() returns, as the byte bar needs.
TEST(WindowJobRunner, EveryJobRunsInOrderAndWhatItPostedHasArrived)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds pauseBetween;
        std::chrono::milliseconds jobTakes;
    };
    const Case cases[] = {
        {"back to back, quick", 0ms, 0ms},
        {"after a pause, quick", 5ms, 0ms},
        {"back to back, slow", 0ms, 4ms},
        {"after a pause, slow", 5ms, 4ms},
    };
    const Watchdog watchdog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowJobRunner runner;
        QObject receiver; // on the window thread
        std::vector<int> ran;
        int delivered = -1;
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(c.pauseBetween);
            runner.run([&, i] {
                std::this_thread::sleep_for(c.jobTakes);
                ran.push_back(i);
                QMetaObject::invokeMethod(&receiver, [&delivered, i] { delivered = i; }, Qt::QueuedConnection);
            });
            EXPECT_EQ(delivered, i);
        }
        std::vector<int> expected(12);
        for (int i = 0; i < 12; ++i)
            expected[i] = i;
        EXPECT_EQ(ran, expected);
    }
}

// A job that lasts: the window thread serves its event loop meanwhile (a timer
// fires and the job sees it), and a job started from a handler there begins
// only once the one in flight has ended.
TEST(WindowJobRunner, ServesTheWindowDuringALongJobAndRunsANestedJobAfterIt)
{
    const Watchdog watchdog;
    WindowJobRunner runner;
    std::atomic<bool> timerFired {false};
    std::vector<std::string> order; // written by the jobs only, one after the other
    QTimer::singleShot(5, [&] {
        timerFired = true;
        runner.run([&] { order.push_back("nested"); });
        order.push_back("nested returned");
    });
    runner.run([&] {
        // Bounded, so that a window thread that never serves fails the test instead of hanging it.
        for (int i = 0; i < 5000 && !timerFired; ++i)
            std::this_thread::sleep_for(1ms);
        order.push_back(timerFired ? "outer saw the timer" : "outer gave up");
        std::this_thread::sleep_for(10ms); // the nested run() is waiting now
        order.push_back("outer ends");
    });
    // The outer wait ends with or after the nested one.
    const std::vector<std::string> expected {"outer saw the timer", "outer ends", "nested", "nested returned"};
    EXPECT_EQ(order, expected);
}

// The window's own work between rows runs once a job is handed over, while
// the worker is busy with it: the job below ends only after that work ran.
TEST(WindowJobRunner, WhileWaitingWorkRunsWhileTheJobIsInFlight)
{
    const Watchdog watchdog;
    WindowJobRunner runner;
    std::atomic<bool> windowWorked {false};
    int timesRun = 0;
    runner.setWhileWaiting([&] {
        ++timesRun;
        windowWorked = true;
    });
    for (int i = 0; i < 3; ++i) {
        windowWorked = false;
        bool sawIt = false;
        runner.run([&] {
            // Bounded, so that work that never comes fails the test instead of hanging it.
            for (int n = 0; n < 5000 && !windowWorked; ++n)
                std::this_thread::sleep_for(1ms);
            sawIt = windowWorked;
        });
        EXPECT_TRUE(sawIt) << i;
    }
    EXPECT_EQ(timesRun, 3);
}

// A job that throws: run() throws the same exception on the window thread,
// as a job run in place would, and the runner takes the next job. A nested
// job's exception reaches the nested caller only; the outer job's own ends
// at the outer caller.
TEST(WindowJobRunner, AJobsExceptionReachesTheCallerOnTheWindowThread)
{
    const Watchdog watchdog;
    struct Case {
        const char* name;
        std::chrono::milliseconds before; // the job's work before it throws
    };
    const Case cases[] = {{"throws at once", 0ms}, {"throws after a while", 15ms}};
    const std::thread::id window = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowJobRunner runner;
        std::thread::id thrownOn;
        std::string caught;
        try {
            runner.run([&] {
                thrownOn = std::this_thread::get_id();
                std::this_thread::sleep_for(c.before);
                throw std::runtime_error(std::string("job failed: ") + c.name);
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
            EXPECT_EQ(std::this_thread::get_id(), window);
        }
        EXPECT_EQ(caught, std::string("job failed: ") + c.name);
        EXPECT_NE(thrownOn, window);
        bool ranAfter = false;
        runner.run([&] { ranAfter = true; });
        EXPECT_TRUE(ranAfter);
    }

    WindowJobRunner runner;
    std::string nestedCaught;
    std::atomic<bool> nestedDone {false};
    QTimer::singleShot(5, [&] {
        try {
            runner.run([] { throw std::logic_error("nested"); });
        } catch (const std::logic_error& e) {
            nestedCaught = e.what();
        }
        nestedDone = true;
    });
    std::string outerCaught;
    try {
        // The timer fires during this job's wait; its nested job runs after this one.
        runner.run([] { std::this_thread::sleep_for(30ms); });
        EXPECT_TRUE(nestedDone);
        runner.run([] { throw std::out_of_range("outer"); });
    } catch (const std::out_of_range& e) {
        outerCaught = e.what();
    }
    EXPECT_EQ(nestedCaught, "nested");
    EXPECT_EQ(outerCaught, "outer");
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
