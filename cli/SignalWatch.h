#pragma once

#include <csignal>
#include <thread>

namespace sorvane {

class SignalTarget;

// SIGINT and SIGTERM act as Cancel: a thread of ours waits for them and hands
// each to the target, so the run is stopped from ordinary code rather than
// from a signal handler. Constructed before any other thread starts (the mask
// is inherited); destroyed before the target. The destructor stops taking
// signals and waits for a delivery in flight.
class SignalWatch {
public:
    explicit SignalWatch(SignalTarget& target);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    sigset_t set_ {};
    std::thread thread_;
};

} // namespace sorvane
