#include "gui/WindowJobRunner.h"

#include <QEventLoop>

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

void WindowJobRunner::waitForIdle()
{
    while (!idle_.load(std::memory_order_acquire)) {
        QEventLoop loop;
        waits_.push_back(&loop);
        if (!idle_.load(std::memory_order_acquire))
            loop.exec();
        waits_.pop_back();
    }
}

void WindowJobRunner::run(const std::function<void()>& job)
{
    // Nested inside another job's wait: that job ends first.
    waitForIdle();
    {
        std::lock_guard lock(mutex_);
        idle_.store(false);
        job_ = &job;
    }
    wake_.notify_one();
    waitForIdle();
}
