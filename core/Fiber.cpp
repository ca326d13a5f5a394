// glibc's checked longjmp refuses a jump to another stack, which is what a
// switch between fibers is.
#ifdef _FORTIFY_SOURCE
#undef _FORTIFY_SOURCE
#endif

#include "core/Fiber.h"

#include <csetjmp>
#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define SORVANE_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORVANE_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SORVANE_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SORVANE_FIBER_TSAN 1
#endif
#endif

#ifdef SORVANE_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#endif
#ifdef SORVANE_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace sorvane {

#if defined(SORVANE_FIBER_ASAN) || defined(SORVANE_FIBER_TSAN)
const std::size_t Fiber::DefaultStackBytes = 2 * 1024 * 1024;
#else
const std::size_t Fiber::DefaultStackBytes = 256 * 1024;
#endif

namespace {

thread_local Fiber* running = nullptr;
thread_local Fiber* starting = nullptr;

std::size_t pageBytes()
{
    static const std::size_t bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return bytes;
}

} // namespace

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes) : body_(std::move(body))
{
    const std::size_t page = pageBytes();
    stackBytes_ = (stackBytes + page - 1) / page * page;
    mappingBytes_ = stackBytes_ + page;
    mapping_ = ::mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    // A stack that overflows meets this page and ends the program, not the heap beyond.
    ::mprotect(mapping_, page, PROT_NONE);
    if (::getcontext(&context_) != 0) {
        ::munmap(mapping_, mappingBytes_);
        throw std::runtime_error("getcontext failed");
    }
    context_.uc_stack.ss_sp = static_cast<char*>(mapping_) + page;
    context_.uc_stack.ss_size = stackBytes_;
    context_.uc_link = nullptr;
    ::makecontext(&context_, &Fiber::entry, 0);
#ifdef SORVANE_FIBER_TSAN
    tsanFiber_ = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber()
{
#ifdef SORVANE_FIBER_TSAN
    if (tsanFiber_)
        __tsan_destroy_fiber(tsanFiber_);
#endif
    if (mapping_)
        ::munmap(mapping_, mappingBytes_);
}

Fiber* Fiber::current()
{
    return running;
}

// The switches jump (siglongjmp, the mask left as it is) rather than swap
// contexts: that costs no system call, and the sanitizers follow it through
// the fiber annotations around it. The context made by makecontext is only
// entered once, to start the body.
void Fiber::switchIn()
{
    // The thread's exceptions in hand go aside; the fiber's come back.
    auto* globals = reinterpret_cast<ExceptionState*>(abi::__cxa_get_globals());
    callerExceptions_ = *globals;
    *globals = exceptions_;
    running = this;
    if (sigsetjmp(callerJump_, 0) == 0) {
#ifdef SORVANE_FIBER_ASAN
        __sanitizer_start_switch_fiber(&callerFakeStack_, context_.uc_stack.ss_sp, stackBytes_);
#endif
#ifdef SORVANE_FIBER_TSAN
        tsanCaller_ = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(tsanFiber_, 0);
#endif
        if (!started_) {
            started_ = true;
            starting = this;
            ::setcontext(&context_);
        }
        siglongjmp(fiberJump_, 1);
    }
#ifdef SORVANE_FIBER_ASAN
    __sanitizer_finish_switch_fiber(callerFakeStack_, nullptr, nullptr);
#endif
    running = nullptr;
    exceptions_ = *globals;
    *globals = callerExceptions_;
}

void Fiber::switchOut()
{
    if (sigsetjmp(fiberJump_, 0) == 0) {
#ifdef SORVANE_FIBER_ASAN
        // A fiber that has ended leaves no fake stack to come back to.
        __sanitizer_start_switch_fiber(finished_ ? nullptr : &fakeStack_, callerStackBottom_, callerStackBytes_);
#endif
#ifdef SORVANE_FIBER_TSAN
        __tsan_switch_to_fiber(tsanCaller_, 0);
#endif
        siglongjmp(callerJump_, 1);
    }
#ifdef SORVANE_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fakeStack_, &callerStackBottom_, &callerStackBytes_);
#endif
}

void Fiber::entry()
{
    Fiber* self = std::exchange(starting, nullptr);
#ifdef SORVANE_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->callerStackBottom_, &self->callerStackBytes_);
#endif
    try {
        self->body_();
    } catch (...) {
        self->error_ = std::current_exception();
    }
    self->finished_ = true;
    self->switchOut(); // never comes back
}

void Fiber::resume()
{
    if (running)
        throw std::logic_error("a fiber resumed from within a fiber");
    if (finished_)
        throw std::logic_error("a fiber resumed after its end");
    switchIn();
    if (finished_) {
        body_ = nullptr; // what the body held goes now, on the thread's stack
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

void Fiber::yield()
{
    Fiber* self = running;
    if (!self)
        throw std::logic_error("Fiber::yield outside a fiber");
    self->switchOut();
}

} // namespace sorvane
