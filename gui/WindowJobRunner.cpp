#include "gui/WindowJobRunner.h"

#include <QEventLoop>

WindowJobRunner::WindowJobRunner()
{
    // Runs on the worker thread after the job has returned; the posted call
    // reaches the window thread after every progress update posted before it.
    worker_.OnCompleted = [this] {
        QMetaObject::invokeMethod(
            &wakeTarget_,
            [this] {
                // Every waiting loop looks again: an outer wait whose job ended
                // while a nested one ran must not sleep on.
                for (QEventLoop* wait : waits_)
                    wait->quit();
            },
            Qt::QueuedConnection);
    };
}

// The worker may still be in its last steps; the thread component waits for it.
WindowJobRunner::~WindowJobRunner() = default;

void WindowJobRunner::waitForCompletion()
{
    // Completed() is an acquire read of the worker's release after the job:
    // what the job wrote is visible from here on.
    while (!worker_.Completed()) {
        QEventLoop loop;
        waits_.push_back(&loop);
        if (!worker_.Completed())
            loop.exec();
        waits_.pop_back();
    }
}

void WindowJobRunner::run(const std::function<void()>& job)
{
    // Nested inside another job's wait: that job ends first, jobs never overlap.
    waitForCompletion();
    const bool outer = !busy_;
    busy_ = true;
    worker_.OnRun = [&job](sorvane::ThreadComponent&) { job(); };
    worker_.Start();
    waitForCompletion();
    if (outer)
        busy_ = false;
}
