// What a signal does before, during and after a run, and that a run's end
// waits for a stop still reaching into it.
#include "cli/SignalTarget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using sorvane::SignalTarget;

namespace {

TEST(SignalTargetTest, EachPhaseOfTheCommandHasItsOwnAnswer)
{
    enum class Phase { BeforeRun, Running, AfterRun };
    struct Case {
        const char* name;
        Phase phase;
        int exits; // calls of the before-run answer
        int stops;
    };
    const Case cases[] = {
        {"before the run: the program ends", Phase::BeforeRun, 1, 0},
        {"during the run: the run is stopped", Phase::Running, 0, 1},
        {"after the run: only recorded", Phase::AfterRun, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int exits = 0;
        int stops = 0;
        SignalTarget target([&](int signal) {
            EXPECT_EQ(signal, SIGINT);
            ++exits;
        });
        std::optional<SignalTarget::RunScope> running;
        if (c.phase != Phase::BeforeRun)
            running.emplace(target, [&] { ++stops; });
        if (c.phase == Phase::AfterRun)
            running.reset();
        EXPECT_EQ(target.received(), 0);
        target.deliver(SIGINT);
        EXPECT_EQ(exits, c.exits);
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(target.received(), SIGINT) << "the exit status names the signal in every phase";
    }
}

// The run is destroyed as soon as its scope ends. A stop that is still
// shutting the run's sockets must hold that end back, or it touches freed
// memory (seen as SIGTERM arrived while a body stalled).
TEST(SignalTargetTest, TheEndOfARunWaitsForTheStopInFlight)
{
    SignalTarget target([](int) { ADD_FAILURE() << "the run had begun"; });
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<std::string> order;
    const auto record = [&](const char* what) {
        const std::lock_guard lock(mutex);
        order.emplace_back(what);
    };

    auto run = std::make_unique<int>(0); // what the stop reaches into
    std::optional<SignalTarget::RunScope> running;
    running.emplace(target, [&] {
        {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        }
        ++*run;
        record("stop over");
    });

    std::thread watcher([&] { target.deliver(SIGTERM); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    std::thread mainThread([&] {
        running.reset();
        record("scope ended");
        run.reset();
    });
    // The main thread's chance to end the run too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        const std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    mainThread.join();
    watcher.join();
    EXPECT_EQ(order, (std::vector<std::string> {"stop over", "scope ended"}));

    // A signal after the end reaches nothing that is gone.
    target.deliver(SIGTERM);
    EXPECT_EQ(target.received(), SIGTERM);
}

} // namespace
