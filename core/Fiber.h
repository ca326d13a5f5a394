#pragma once

#include <csetjmp>
#include <cstddef>
#include <exception>
#include <functional>

#include <ucontext.h>

namespace sorvane {

// A stackful coroutine: a body that runs on a stack of its own and can hand
// control back to whoever resumed it (yield), to go on later where it left
// off. Many rows of a run then wait for the network on one thread, each with
// its code written as the plain sequence of its steps.
//
// A fiber is resumed from the thread's own stack only (fibers do not resume
// fibers), always on the thread that made it. Exceptions stay within their
// fiber: one in flight or being handled when the fiber yields is the fiber's
// again when it resumes, and one that leaves the body is thrown by the
// resume() that ended it. A fiber that has begun must be run to its end
// before it is destroyed: its stack is freed without unwinding it.
class Fiber {
public:
    // Enough for our row code (libcurl's own callbacks run on the thread's
    // stack, not here); the sanitizers' instrumented frames get more.
    static const std::size_t DefaultStackBytes;

    explicit Fiber(std::function<void()> body, std::size_t stackBytes = DefaultStackBytes);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Runs the body until it yields or ends. Not from within a fiber.
    void resume();
    bool finished() const { return finished_; }

    // Hands control back to the resume() that runs the current fiber. Only within a fiber.
    static void yield();
    // The fiber running on this thread, nullptr on the thread's own stack.
    static Fiber* current();

private:
    // The Itanium C++ ABI's per-thread record of the exceptions being handled,
    // kept per fiber so that a catch block may wait.
    struct ExceptionState {
        void* caught = nullptr;
        unsigned int uncaught = 0;
    };

    static void entry();
    void switchIn();
    void switchOut();

    std::function<void()> body_;
    std::size_t stackBytes_;
    void* mapping_ = nullptr; // the stack, with a guard page below it
    std::size_t mappingBytes_ = 0;
    ucontext_t context_ {}; // where the body starts
    sigjmp_buf fiberJump_ {};  // where the fiber goes on
    sigjmp_buf callerJump_ {}; // where its resume() goes on
    bool started_ = false; // the context made by makecontext has been entered
    bool finished_ = false;
    std::exception_ptr error_;
    ExceptionState exceptions_;       // the fiber's, while it is not running
    ExceptionState callerExceptions_; // the thread's, while the fiber runs
    // Sanitizer bookkeeping of the two stacks (unused in other builds).
    void* fakeStack_ = nullptr;
    void* callerFakeStack_ = nullptr;
    const void* callerStackBottom_ = nullptr;
    std::size_t callerStackBytes_ = 0;
    void* tsanFiber_ = nullptr;
    void* tsanCaller_ = nullptr;
};

} // namespace sorvane
