#pragma once

#include "core/JobRunner.h"
#include "core/ThreadAffinity.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class QEventLoop;

namespace sorvane {

// Runs each job on one worker thread, kept for the window's life, while the
// window thread waits in an event loop of its own, so the window repaints and
// its handlers (Cancel, closing, check marks) run during every request. A job
// started from a handler that runs inside such a wait begins once the job in
// flight is done, so jobs never overlap.
//
// Most jobs of a run on a near server take well under a millisecond; a wait in
// the event loop for each costs more than the job. The window thread waits a
// moment for the job by itself first, delivers what the job posted, and goes
// to the event loop only when the job takes longer or the window has not been
// served for a few milliseconds (so input and painting never wait long).
class WindowJobRunner final : public sorvane::JobRunner {
public:
    WindowJobRunner();
    ~WindowJobRunner() override; // waits for a job in its last steps, then ends the thread

    void run(const std::function<void()>& job) override;

private:
    void workerLoop();
    bool waitForIdle(); // true when it served the event loop
    bool finishedWithinAMoment();

    [[no_unique_address]] sorvane::ThreadAffinity windowThread_; // made on the window thread, where run() is called
    QObject wakeTarget_; // lives on the window thread; completions are posted to it
    std::vector<QEventLoop*> waits_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::chrono::steady_clock::time_point lastServed_ = std::chrono::steady_clock::now();
    const std::function<void()>* job_ = nullptr; // set while a job is handed over or running
    bool quit_ = false;
    std::atomic<bool> idle_ {true};
    std::thread worker_;
};

} // namespace sorvane
