/*
 * Builds the whole report of a broken thread rule in memory, writes it to stderr with one call,
 * then aborts the process.
 */
#include "core/ThreadAffinity.h"

#ifdef SORVANE_THREAD_CHECKS

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace sorvane {

void ThreadAffinity::broken(const char* file, int line, const char* function, bool wantedOwner) const noexcept
{
    std::ostringstream message;
    message << "sorvane: thread rule broken in " << function << " (" << file << ':' << line << "): ";
    // When wantedOwner is false, the check found the caller on the owner's thread, so owner_ names
    // the calling thread too.
    if (wantedOwner)
        message << "called on thread " << std::this_thread::get_id() << ", but it must run on thread " << owner_
                << ", the one the object belongs to\n";
    else
        message << "called on thread " << owner_ << ", the one the object belongs to, where it must not run\n";
    std::fputs(message.str().c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace sorvane

#endif
