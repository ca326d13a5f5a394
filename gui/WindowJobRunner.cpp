#include "gui/WindowJobRunner.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace sorvane {

namespace {

// How long the window thread waits for a job by itself, and how long it may go
// without serving its event loop.
constexpr auto ShortWait = std::chrono::microseconds(1000);
constexpr auto ServeInterval = std::chrono::milliseconds(8);

} // namespace

WindowJobRunner::WindowJobRunner() : worker_([this] { workerLoop(); })
{
}

WindowJobRunner::~WindowJobRunner()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void WindowJobRunner::workerLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
        if (job_ == nullptr)
            return;
        const std::function<void()>* job = job_;
        lock.unlock();
        (*job)();
        lock.lock();
        job_ = nullptr;
        // A release the window thread's acquire read of idle_ pairs with: what
        // the job wrote is visible there from then on.
        idle_.store(true, std::memory_order_release);
        finished_.notify_all();
        // Posted after every progress update the job posted before it.
        QMetaObject::invokeMethod(
            &wakeTarget_,
            [this] {
                // Every waiting loop looks again: an outer wait whose job ended
                // while a nested one ran must not sleep on.
                for (QEventLoop* wait : waits_)
                    wait->quit();
            },
            Qt::QueuedConnection);
    }
}

bool WindowJobRunner::waitForIdle()
{
    bool served = false;
    while (!idle_.load(std::memory_order_acquire)) {
        QEventLoop loop;
        waits_.push_back(&loop);
        if (!idle_.load(std::memory_order_acquire)) {
            loop.exec();
            served = true;
        }
        waits_.pop_back();
    }
    if (served)
        lastServed_ = std::chrono::steady_clock::now();
    return served;
}

bool WindowJobRunner::finishedWithinAMoment()
{
    // Nested waits always use the event loop: the outer ones wait on its wakeups.
    if (!waits_.empty() || std::chrono::steady_clock::now() - lastServed_ > ServeInterval)
        return false;
    std::unique_lock lock(mutex_);
    if (!finished_.wait_for(lock, ShortWait, [this] { return idle_.load(std::memory_order_acquire); }))
        return false;
    lock.unlock();
    // What the job posted (progress, the completion) arrives now, in order, as
    // the event loop would have delivered it.
    QCoreApplication::sendPostedEvents();
    return true;
}

void WindowJobRunner::run(const std::function<void()>& job)
{
    windowThread_.assertOnOwner();
    // Nested inside another job's wait: that job ends first.
    waitForIdle();
    {
        std::lock_guard lock(mutex_);
        idle_.store(false);
        job_ = &job;
    }
    wake_.notify_one();
    if (finishedWithinAMoment())
        return;
    if (!waitForIdle()) {
        // The job ended before the wait began: the window is served now all the same.
        QCoreApplication::processEvents();
        lastServed_ = std::chrono::steady_clock::now();
    }
}

} // namespace sorvane
