#include "download/ThreadComponent.h"

#include <condition_variable>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace sorvane {

namespace {

std::string DemangledName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Class and message of the exception being handled, for TerminatingException.
std::string DescribeCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return DemangledName(typeid(e)) + ": " + e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? DemangledName(*type) : std::string("unknown exception");
    }
}

} // namespace

struct ThreadComponent::Impl {
    // Guards completed's transitions (for the condition variable), the exception
    // text and the thread id; the flags themselves are atomics so the window can poll them.
    mutable std::mutex mutex;
    std::condition_variable completion;
    std::thread thread;
    std::thread::id threadId;
    std::atomic<bool> terminated { false };
    std::atomic<bool> completed { true }; // no thread yet counts as completed
    std::string terminatingException;
};

ThreadComponent::ThreadComponent()
    : d(std::make_unique<Impl>())
{
}

ThreadComponent::~ThreadComponent()
{
    Stop();
    if (d->thread.joinable()) {
        // Destroyed from inside its own OnCompleted: the thread cannot wait for itself.
        if (d->thread.get_id() == std::this_thread::get_id())
            d->thread.detach();
        else
            d->thread.join();
    }
}

void ThreadComponent::Start()
{
    if (d->thread.joinable()) {
        if (d->thread.get_id() == std::this_thread::get_id())
            throw std::logic_error("ThreadComponent::Start called from its own thread");
        // Releasing the earlier thread waits until it has ended (OnCompleted included).
        Stop();
        d->thread.join();
    }

    {
        std::lock_guard lock(d->mutex);
        d->terminated.store(false);
        d->completed.store(false, std::memory_order_release);
        d->terminatingException.clear();
    }

    // The body runs once; its end is the completion. The thread object is kept
    // until the next start or the destruction, like the component's thread.
    std::thread worker([this] {
        try {
            if (OnRun)
                OnRun(*this);
        } catch (...) {
            // Absorbed: a failure of the body ends its thread quietly.
            std::lock_guard lock(d->mutex);
            d->terminatingException = DescribeCurrentException();
        }
        {
            std::lock_guard lock(d->mutex);
            d->terminated.store(true);
            d->completed.store(true, std::memory_order_release);
        }
        d->completion.notify_all();
        try {
            if (OnCompleted)
                OnCompleted();
        } catch (...) {
            // Nothing may escape a thread; a failing notification is dropped.
        }
    });

    std::lock_guard lock(d->mutex);
    d->threadId = worker.get_id();
    d->thread = std::move(worker);
}

void ThreadComponent::Stop()
{
    d->terminated.store(true);
}

bool ThreadComponent::Terminated() const
{
    return d->terminated.load();
}

bool ThreadComponent::Completed() const
{
    return d->completed.load(std::memory_order_acquire);
}

void ThreadComponent::WaitForCompletion()
{
    std::unique_lock lock(d->mutex);
    d->completion.wait(lock, [this] { return d->completed.load(std::memory_order_acquire); });
}

std::string ThreadComponent::TerminatingException() const
{
    std::lock_guard lock(d->mutex);
    return d->terminatingException;
}

std::thread::id ThreadComponent::ThreadId() const
{
    std::lock_guard lock(d->mutex);
    return d->threadId;
}

} // namespace sorvane
