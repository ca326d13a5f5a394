#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sorvane {

// Where a signal's handling lands, by where the command is: before a run has
// begun the program just ends (nothing has been written), while a run goes on
// the run is stopped, once it is over the signal is only recorded for the exit
// status.
//
// deliver() runs on the signal watcher's thread; everything else on the main
// thread. A stop in flight holds what it reaches: ending a RunScope waits for
// it, so the run, its lanes and its client may be destroyed right after.
class SignalTarget {
public:
    using BeforeRun = std::function<void(int signal)>;

    // beforeRun must not return control to a run that has not begun: the
    // command passes one that ends the process.
    explicit SignalTarget(BeforeRun beforeRun);

    SignalTarget(const SignalTarget&) = delete;
    SignalTarget& operator=(const SignalTarget&) = delete;

    void deliver(int signal);
    // The last signal delivered, 0 for none.
    int received() const { return received_.load(); }

    // A run in progress: while it lives, a signal calls stop (on the watcher's
    // thread; stop must not block on the main thread). Its end waits for a stop
    // in flight, and any later signal is only recorded.
    class RunScope {
    public:
        RunScope(SignalTarget& target, std::function<void()> stop);
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

    private:
        SignalTarget& target_;
    };

private:
    enum class Phase { BeforeRun, Running, AfterRun };

    BeforeRun beforeRun_;
    std::mutex mutex_; // held for the whole of a delivery
    Phase phase_ = Phase::BeforeRun;
    std::function<void()> stop_;
    std::atomic<int> received_ {0};
};

} // namespace sorvane
