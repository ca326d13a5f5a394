#include "gui/WindowJobRunner.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace sorvane {

namespace {

// How long the window thread watches for a job's end by itself, how long the
// worker watches for the next job before it sleeps, and how long the window
// may go without serving its event loop.
constexpr auto WindowWatch = std::chrono::microseconds(1000);
constexpr auto WorkerWatch = std::chrono::microseconds(1000);
constexpr auto ServeInterval = std::chrono::milliseconds(8);
// The clock is read once per this many looks.
constexpr unsigned LooksPerClockRead = 64;

// Tells the processor that this thread is spinning (another one, maybe on the
// same core, gets the execution units meanwhile).
inline void relaxWhileSpinning()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#else
    std::this_thread::yield();
#endif
}

// Looks at done() until it holds or the moment is over; true when it held.
template <typename Done>
bool watchFor(std::chrono::steady_clock::duration moment, Done done)
{
    const auto until = std::chrono::steady_clock::now() + moment;
    for (unsigned look = 1;; ++look) {
        if (done())
            return true;
        if (look % LooksPerClockRead == 0 && std::chrono::steady_clock::now() >= until)
            return false;
        relaxWhileSpinning();
    }
}

} // namespace

WindowJobRunner::WindowJobRunner() : worker_([this] { workerLoop(); })
{
}

WindowJobRunner::~WindowJobRunner()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        quitting_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    worker_.join();
}

const std::function<void()>* WindowJobRunner::nextJob()
{
    const auto handed = [this] {
        return job_.load(std::memory_order_acquire) != nullptr || quitting_.load(std::memory_order_acquire);
    };
    if (!watchFor(WorkerWatch, handed)) {
        std::unique_lock lock(mutex_);
        workerAsleep_ = true;
        wake_.wait(lock, [this] { return quit_ || job_.load(std::memory_order_acquire) != nullptr; });
        workerAsleep_ = false;
    }
    return job_.load(std::memory_order_acquire);
}

void WindowJobRunner::workerLoop()
{
    for (;;) {
        const std::function<void()>* job = nextJob();
        if (job == nullptr)
            return;
        (*job)();
        job_.store(nullptr, std::memory_order_relaxed);
        // A release the window thread's acquire read of idle_ pairs with: what
        // the job wrote is visible there from then on. Sequentially consistent
        // with the look at windowInLoop_ below and the window's own pair: either
        // the window sees the job ended, or this thread sees it waiting.
        idle_.store(true, std::memory_order_seq_cst);
        if (!windowInLoop_.load(std::memory_order_seq_cst))
            continue;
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

void WindowJobRunner::hand(const std::function<void()>& job)
{
    idle_.store(false, std::memory_order_seq_cst);
    bool asleep = false;
    {
        std::lock_guard lock(mutex_);
        job_.store(&job, std::memory_order_release);
        asleep = workerAsleep_;
    }
    if (asleep)
        wake_.notify_one();
}

bool WindowJobRunner::waitForIdle()
{
    bool served = false;
    while (!idle_.load(std::memory_order_acquire)) {
        QEventLoop loop;
        waits_.push_back(&loop);
        windowInLoop_.store(true, std::memory_order_seq_cst);
        if (!idle_.load(std::memory_order_seq_cst)) {
            loop.exec();
            served = true;
        }
        waits_.pop_back();
        windowInLoop_.store(!waits_.empty(), std::memory_order_seq_cst);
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
    if (!watchFor(WindowWatch, [this] { return idle_.load(std::memory_order_acquire); }))
        return false;
    // What the job posted (progress) arrives now, in order, as the event loop
    // would have delivered it.
    QCoreApplication::sendPostedEvents();
    return true;
}

void WindowJobRunner::run(const std::function<void()>& job)
{
    windowThread_.assertOnOwner();
    // What the job throws is kept for this caller; the worker goes on with the next job.
    std::exception_ptr failure;
    const std::function<void()> guarded = [&job, &failure] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    // Nested inside another job's wait: that job ends first.
    waitForIdle();
    hand(guarded);
    if (whileWaiting_ && waits_.empty())
        whileWaiting_();
    if (!finishedWithinAMoment() && !waitForIdle()) {
        // The job ended before the wait began: the window is served now all the same.
        QCoreApplication::processEvents();
        lastServed_ = std::chrono::steady_clock::now();
    }
    // Written before the job's end was published (idle_), read after it was seen.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace sorvane
