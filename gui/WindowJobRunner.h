#pragma once

#include "core/JobRunner.h"
#include "core/ThreadAffinity.h"

#include <QObject>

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
// flight is done, so jobs never overlap. A job's exception is thrown again
// from run(), on the window thread, as from a job run in place.
class WindowJobRunner final : public JobRunner {
public:
    WindowJobRunner();
    ~WindowJobRunner() override; // waits for a job in its last steps, then ends the thread

    void run(const std::function<void()>& job) override;
    // Window-thread work that may wait for the next job: it runs once the job
    // is handed over, while the worker is busy with it (not for nested jobs).
    void setWhileWaiting(std::function<void()> work) { whileWaiting_ = std::move(work); }

private:
    // A job handed over and where its exception goes (both in run()'s frame).
    struct Handed {
        const std::function<void()>* job = nullptr;
        std::exception_ptr* failure = nullptr;
    };

    void workerLoop();
    bool busy();
    bool waitForIdle(); // true when it served the event loop

    [[no_unique_address]] ThreadAffinity windowThread_; // made on the window thread, where run() is called
    QObject wakeTarget_; // lives on the window thread; each job's end is posted to it
    std::vector<QEventLoop*> waits_;
    std::function<void()> whileWaiting_;
    std::chrono::steady_clock::time_point lastServed_ = std::chrono::steady_clock::now();

    std::mutex mutex_;
    std::condition_variable wake_;
    Handed handed_;     // under mutex_: the job for the worker to take
    bool busy_ = false; // under mutex_: a job handed over has not ended
    bool quit_ = false; // under mutex_
    std::thread worker_;
};

} // namespace sorvane
