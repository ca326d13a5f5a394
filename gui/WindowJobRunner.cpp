#include "gui/WindowJobRunner.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace sorvane {

namespace {

// How long the window may go without serving its event loop: jobs that end
// before the wait begins would otherwise keep input and painting out.
constexpr auto ServeInterval = std::chrono::milliseconds(8);

} // namespace

WindowJobRunner::WindowJobRunner() : worker_([this] { workerLoop(); })
{
}

WindowJobRunner::~WindowJobRunner()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void WindowJobRunner::workerLoop()
{
    for (;;) {
        Handed handed;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || handed_.job != nullptr; });
            if (handed_.job == nullptr)
                return;
            handed = std::exchange(handed_, {});
        }
        try {
            (*handed.job)();
        } catch (...) {
            *handed.failure = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
        }
        // Posted after everything the job posted, so that has arrived when
        // run() returns. Every waiting loop looks again: an outer wait whose
        // job ended while a nested one ran must not sleep on.
        QMetaObject::invokeMethod(
            &wakeTarget_,
            [this] {
                for (QEventLoop* wait : waits_)
                    wait->quit();
            },
            Qt::QueuedConnection);
    }
}

bool WindowJobRunner::busy()
{
    const std::lock_guard lock(mutex_);
    return busy_;
}

bool WindowJobRunner::waitForIdle()
{
    bool served = false;
    // The loop is listed before the look at busy_: a job's end posted in
    // between is delivered inside exec() and finds it.
    while (busy()) {
        QEventLoop loop;
        waits_.push_back(&loop);
        if (busy()) {
            loop.exec();
            served = true;
        }
        waits_.pop_back();
    }
    if (served)
        lastServed_ = std::chrono::steady_clock::now();
    return served;
}

void WindowJobRunner::run(const std::function<void()>& job)
{
    windowThread_.assertOnOwner();
    // Nested inside another job's wait: that job ends first.
    waitForIdle();
    std::exception_ptr failure;
    {
        const std::lock_guard lock(mutex_);
        handed_ = {&job, &failure};
        busy_ = true;
    }
    wake_.notify_one();
    if (whileWaiting_ && waits_.empty())
        whileWaiting_();
    if (!waitForIdle()) {
        // The job ended before the wait began: what it posted arrives now, in
        // order, and the window is served when it has waited long enough.
        if (std::chrono::steady_clock::now() - lastServed_ > ServeInterval) {
            QCoreApplication::processEvents();
            lastServed_ = std::chrono::steady_clock::now();
        } else {
            QCoreApplication::sendPostedEvents();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace sorvane
