#pragma once

#include "core/JobRunner.h"
#include "core/ThreadAffinity.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class QEventLoop;

namespace sorvane {

// Runs each job on one worker thread, kept for the window's life, while the
// window thread waits in an event loop of its own, so the window repaints and
// its handlers (Cancel, closing, check marks) run during every request. A job
// started from a handler that runs inside such a wait begins once the job in
// flight is done, so jobs never overlap.
//
// Most jobs of a run on a near server take well under a millisecond, less
// than a thread's wake-up through the kernel twice over. So each side watches
// for the other for a moment before it sleeps: the window thread for the job's
// end (it delivers what the job posted, then returns), the worker for the next
// job. Only a side that sleeps is woken (a condition variable for the worker,
// a posted event for the window's event loop). The window thread goes to its
// event loop when the job takes longer or the window has not been served for
// a few milliseconds, so input and painting never wait long. (Measured on
// 100,000 up-to-date rows over loopback: 12.3-12.6 s with the watching,
// 15.4-16.2 s with both sides sleeping at once.)
//
// A job's exception is thrown again from run(), on the window thread, as
// from a job run in place.
class WindowJobRunner final : public JobRunner {
public:
    WindowJobRunner();
    ~WindowJobRunner() override; // waits for a job in its last steps, then ends the thread

    void run(const std::function<void()>& job) override;
    // Window-thread work that may wait for the next job: it runs once the job
    // is handed over, while the worker is busy with it (not for nested jobs).
    void setWhileWaiting(std::function<void()> work) { whileWaiting_ = std::move(work); }

private:
    void workerLoop();
    const std::function<void()>* nextJob(); // nullptr when the runner ends
    void hand(const std::function<void()>& job);
    bool waitForIdle(); // true when it served the event loop
    bool finishedWithinAMoment();

    [[no_unique_address]] ThreadAffinity windowThread_; // made on the window thread, where run() is called
    QObject wakeTarget_; // lives on the window thread; completions are posted to it
    std::vector<QEventLoop*> waits_;
    std::function<void()> whileWaiting_;
    std::chrono::steady_clock::time_point lastServed_ = std::chrono::steady_clock::now();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool workerAsleep_ = false; // under mutex_
    bool quit_ = false;         // under mutex_
    std::atomic<bool> quitting_ {false};
    std::atomic<const std::function<void()>*> job_ {nullptr}; // set while a job is handed over or running
    std::atomic<bool> idle_ {true};
    std::atomic<bool> windowInLoop_ {false}; // the window thread waits in an event loop
    std::thread worker_;
};

} // namespace sorvane
