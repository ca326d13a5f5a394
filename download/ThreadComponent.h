#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane {

// Runs a body once per Start on a new thread. Stop is a request only: it marks
// the thread terminated and never interrupts a running body. Completion is the
// moment the body has returned; its writes are visible to whoever sees Completed().
class ThreadComponent {
public:
    ThreadComponent();
    ~ThreadComponent(); // asks a running thread to end and waits for it
    ThreadComponent(const ThreadComponent&) = delete;
    ThreadComponent& operator=(const ThreadComponent&) = delete;

    std::function<void(ThreadComponent&)> OnRun;
    // Called on the worker thread right after the body has returned (after Completed() is true).
    std::function<void()> OnCompleted;

    // Releases a terminated earlier thread (waiting for it), then starts a new one.
    void Start();
    void Stop();
    bool Terminated() const;
    // True before the first start and from the body's return until the next start.
    bool Completed() const;
    // Blocks until Completed() (for tests and teardown; the window waits with an event loop).
    void WaitForCompletion();
    // Class and message of the exception that ended the last body, empty if none.
    std::string TerminatingException() const;
    std::thread::id ThreadId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sorvane
