#include "download/ThreadComponent.h"
#include "download/LocalFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using sorvane::ThreadComponent;

namespace {

// A one-shot gate a body can wait at until the test opens it; generous timeout
// so a broken component fails the test instead of hanging it.
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Blocks in WaitForCompletion; a hang there is caught by the test run's time limit.
bool Completes(ThreadComponent& component)
{
    component.WaitForCompletion();
    return component.Completed();
}

// Whether the component stays not completed for a while (a running body it must not cut short).
bool StaysRunningFor(const ThreadComponent& component, std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        if (component.Completed())
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return !component.Completed();
}

thread_local bool tlsBodyRanHere = false;
thread_local int tlsPass = -1;

} // namespace

TEST(ThreadComponent, CompletedBeforeFirstStart)
{
    ThreadComponent component;
    EXPECT_TRUE(component.Completed());
    EXPECT_FALSE(component.Terminated());
    EXPECT_EQ(component.ThreadId(), std::thread::id());
    EXPECT_TRUE(Completes(component)); // no thread: nothing to wait for
}

TEST(ThreadComponent, RunsTheBodyExactlyOncePerStart)
{
    std::atomic<int> runs { 0 };
    {
        ThreadComponent component;
        component.OnRun = [&](ThreadComponent&) { ++runs; };
        for (int start = 1; start <= 3; ++start) {
            SCOPED_TRACE(start);
            component.Start();
            ASSERT_TRUE(Completes(component));
            EXPECT_EQ(runs.load(), start);
        }
        // Give a looping implementation a chance to run the body again.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(runs.load(), 3);
    }
    EXPECT_EQ(runs.load(), 3); // destruction joins without another pass
}

TEST(ThreadComponent, EachStartRunsOnANewThreadAfterTheEarlierOneEnded)
{
    struct Seen {
        std::thread::id id;
        pid_t tid = 0;
        bool freshThread = false;
        bool terminatedAtStart = true;
        bool earlierThreadEnded = false;
    };
    Seen seen[2];
    std::atomic<bool> firstThreadEnded { false };
    int pass = 0;

    ThreadComponent component;
    component.OnRun = [&](ThreadComponent& self) {
        tlsPass = pass;
        Seen& s = seen[pass];
        s.id = std::this_thread::get_id();
        s.tid = gettid();
        s.freshThread = !tlsBodyRanHere; // thread-local state is new on a new thread
        tlsBodyRanHere = true;
        s.terminatedAtStart = self.Terminated();
        s.earlierThreadEnded = firstThreadEnded.load();
    };
    // The first thread lingers after its completion; the second start must wait for it.
    component.OnCompleted = [&] {
        if (tlsPass == 0) {
            std::this_thread::sleep_for(150ms);
            firstThreadEnded = true;
        }
    };

    component.Start();
    ASSERT_TRUE(Completes(component));
    const std::thread::id firstId = component.ThreadId();
    EXPECT_TRUE(component.Terminated()); // an ended thread counts as terminated

    pass = 1; // read by the next body only
    component.Start();
    ASSERT_TRUE(Completes(component));

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(seen[i].freshThread);
        EXPECT_FALSE(seen[i].terminatedAtStart);
        EXPECT_NE(seen[i].tid, gettid());
    }
    EXPECT_EQ(seen[0].id, firstId);
    EXPECT_EQ(seen[1].id, component.ThreadId());
    EXPECT_NE(seen[0].tid, seen[1].tid);
    EXPECT_TRUE(seen[1].earlierThreadEnded);
}

TEST(ThreadComponent, StopDoesNotInterruptARunningBody)
{
    Gate started, release;
    std::atomic<bool> reachedEnd { false };
    bool sawTerminated = false;

    ThreadComponent component;
    component.OnRun = [&](ThreadComponent& self) {
        started.Open();
        release.Wait();
        sawTerminated = self.Terminated();
        reachedEnd = true;
    };
    component.Start();
    ASSERT_TRUE(started.Wait());

    component.Stop();
    EXPECT_TRUE(component.Terminated());
    EXPECT_FALSE(component.Completed()); // a stop request is not completion
    EXPECT_TRUE(StaysRunningFor(component, 100ms));
    EXPECT_FALSE(reachedEnd.load());

    release.Open();
    ASSERT_TRUE(Completes(component));
    EXPECT_TRUE(reachedEnd.load());
    EXPECT_TRUE(sawTerminated);
}

// Completion comes only after the body returned and makes its plain writes visible,
// whether the waiter blocks or polls Completed() like the window's wait.
class ThreadComponentCompletion : public testing::TestWithParam<bool> {};

TEST_P(ThreadComponentCompletion, ComesAfterTheBodyAndPublishesItsWrites)
{
    const bool poll = GetParam();
    Gate go;
    int value = 0;         // plain, unsynchronised: completion must order it
    std::string text;

    ThreadComponent component;
    component.OnRun = [&](ThreadComponent&) {
        go.Wait();
        std::this_thread::sleep_for(30ms);
        value = 42;
        text = "written by the body";
    };
    component.Start();
    EXPECT_FALSE(component.Completed());
    go.Open();

    if (poll) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!component.Completed() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(component.Completed());
    } else {
        component.WaitForCompletion();
        EXPECT_TRUE(component.Completed());
    }
    EXPECT_EQ(value, 42);
    EXPECT_EQ(text, "written by the body");
}

INSTANTIATE_TEST_SUITE_P(WaitKinds, ThreadComponentCompletion, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Polling") : std::string("Blocking");
                         });

TEST(ThreadComponent, AbsorbsAndRecordsAnExceptionOfTheBody)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::vector<std::string> expectedParts;
    };
    const std::vector<Case> cases = {
        { "runtime_error", [] { throw std::runtime_error("boom"); }, { "std::runtime_error", "boom" } },
        { "PathError", [] { throw sorvane::PathError("指定されたパスが見つかりません"); },
          { "sorvane::PathError", "指定されたパスが見つかりません" } },
        { "non-standard", [] { throw 7; }, { "int" } },
    };

    ThreadComponent component;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> afterThrow { false };
        component.OnRun = [&](ThreadComponent&) {
            c.raise();
            afterThrow = true;
        };
        component.Start();
        ASSERT_TRUE(Completes(component));
        EXPECT_TRUE(component.Completed());
        EXPECT_FALSE(afterThrow.load());
        const std::string recorded = component.TerminatingException();
        for (const std::string& part : c.expectedParts)
            EXPECT_NE(recorded.find(part), std::string::npos) << recorded;
    }

    // A clean body clears the record of the earlier one.
    component.OnRun = [](ThreadComponent&) {};
    component.Start();
    ASSERT_TRUE(Completes(component));
    EXPECT_EQ(component.TerminatingException(), "");
}

TEST(ThreadComponent, CallsOnCompletedOnTheWorkerAfterCompletion)
{
    std::promise<void> notified;
    bool completedWhenNotified = false;
    bool bodyDoneWhenNotified = false;
    std::thread::id bodyThread, notifyThread;
    bool bodyDone = false;

    ThreadComponent component;
    component.OnRun = [&](ThreadComponent&) {
        bodyThread = std::this_thread::get_id();
        std::this_thread::sleep_for(20ms);
        bodyDone = true;
    };
    component.OnCompleted = [&] {
        completedWhenNotified = component.Completed();
        bodyDoneWhenNotified = bodyDone;
        notifyThread = std::this_thread::get_id();
        notified.set_value();
    };
    component.Start();
    auto future = notified.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(completedWhenNotified);
    EXPECT_TRUE(bodyDoneWhenNotified);
    EXPECT_EQ(notifyThread, bodyThread);
    EXPECT_NE(notifyThread, std::this_thread::get_id());
}

TEST(ThreadComponent, DestructionAsksTheBodyToEndAndWaitsForIt)
{
    std::atomic<bool> ended { false };
    Gate started;
    auto component = std::make_unique<ThreadComponent>();
    component->OnRun = [&](ThreadComponent& self) {
        started.Open();
        // The body notices the stop request on its own and still finishes its work.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!self.Terminated() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        ended = true;
    };
    component->Start();
    ASSERT_TRUE(started.Wait());
    component.reset();
    EXPECT_TRUE(ended.load());
}
