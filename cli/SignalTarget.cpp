#include "cli/SignalTarget.h"

#include <utility>

namespace sorvane {

SignalTarget::SignalTarget(BeforeRun beforeRun) : beforeRun_(std::move(beforeRun)) {}

void SignalTarget::deliver(int signal)
{
    // The lock spans the stop itself: a run's scope cannot end, and the run
    // cannot be destroyed, while the stop is still reaching into it.
    const std::lock_guard lock(mutex_);
    received_ = signal;
    switch (phase_) {
    case Phase::BeforeRun:
        beforeRun_(signal);
        break;
    case Phase::Running:
        stop_();
        break;
    case Phase::AfterRun:
        break;
    }
}

SignalTarget::RunScope::RunScope(SignalTarget& target, std::function<void()> stop) : target_(target)
{
    const std::lock_guard lock(target_.mutex_);
    target_.stop_ = std::move(stop);
    target_.phase_ = Phase::Running;
}

SignalTarget::RunScope::~RunScope()
{
    const std::lock_guard lock(target_.mutex_);
    target_.stop_ = nullptr;
    target_.phase_ = Phase::AfterRun;
}

} // namespace sorvane
