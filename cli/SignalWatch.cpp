#include "cli/SignalWatch.h"

#include "cli/SignalTarget.h"

#include <pthread.h>

namespace sorvane {

namespace {
// Our own wake-up at the end; never sent by anyone else we wait for.
constexpr int WakeUp = SIGUSR1;
} // namespace

SignalWatch::SignalWatch(SignalTarget& target)
{
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, WakeUp);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, &target] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set_, &signal) != 0 || signal == WakeUp)
                return;
            target.deliver(signal);
        }
    });
}

SignalWatch::~SignalWatch()
{
    pthread_kill(thread_.native_handle(), WakeUp);
    thread_.join();
}

} // namespace sorvane
