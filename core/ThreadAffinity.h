#pragma once

#include <thread>

namespace sorvane {

// The thread an object belongs to, so that a thread rule is checked where it
// is written: an entry point that must run on the owner's thread says so with
// assertOnOwner() at its top. A broken rule prints where it was broken and on
// which threads, then aborts (the stack is then in the core dump, the debugger
// or the sanitizer's report).
//
// The checks exist in builds that define SORVANE_THREAD_CHECKS: CMake defines
// it for Debug builds, for the sanitizer builds (the asan-ubsan and tsan
// presets) and when SORVANE_THREAD_CHECKS is turned on. Elsewhere the
// class is empty and its calls compile to nothing; declared
// [[no_unique_address]], the member takes no room either.
//
// Use:
//
//     class RunEngine {
//         ...
//         [[no_unique_address]] ThreadAffinity hostThread_;
//     };
//
//     void RunEngine::run(...)
//     {
//         hostThread_.bindToCurrentThread(); // the host's thread is the one calling run()
//         ...
//         hostThread_.assertOnOwner();       // before each call the rule keeps on that thread
//         host.selectRow(row);
//     }
//
// The owner is the thread that constructed the object, or the last one that
// called bindToCurrentThread(). Binding is not synchronised with the checks:
// bind before other threads can reach the object (at the start of the call
// that hands out work), never while they may be checking. assertNotOnOwner()
// states the opposite rule, for work that must never run on the owner's thread
// (blocking work kept off a window thread, say).
class ThreadAffinity {
public:
#ifdef SORVANE_THREAD_CHECKS
    ThreadAffinity() noexcept : owner_(std::this_thread::get_id()) {}

    void bindToCurrentThread() noexcept { owner_ = std::this_thread::get_id(); }

    // The defaults name the caller (std::source_location is not there in
    // every compiler the project builds with: clang 14 for the fuzz targets).
    void assertOnOwner(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                       const char* function = __builtin_FUNCTION()) const noexcept
    {
        if (std::this_thread::get_id() != owner_)
            broken(file, line, function, true);
    }

    void assertNotOnOwner(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                          const char* function = __builtin_FUNCTION()) const noexcept
    {
        if (std::this_thread::get_id() == owner_)
            broken(file, line, function, false);
    }

private:
    [[noreturn]] void broken(const char* file, int line, const char* function, bool wantedOwner) const noexcept;

    std::thread::id owner_;
#else
    void bindToCurrentThread() noexcept {}
    void assertOnOwner() const noexcept {}
    void assertNotOnOwner() const noexcept {}
#endif
};

} // namespace sorvane
