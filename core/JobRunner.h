#pragma once

#include <functional>

namespace sorvane {

// Runs a piece of blocking work (a network request, a transfer) to its end.
// A front end with an event loop runs it on a thread of its own and keeps its
// loop turning meanwhile; a command-line front end may run it in place.
//
// Contract: run() is called on the front end's thread and returns only after
// job has returned; an exception the job throws reaches the caller of run(),
// on the caller's thread, as from a call in place. job must not touch the
// front end. Calls of run() may nest (an event handled
// while waiting starts another job): a nested job starts only after the job in
// flight has finished, so jobs never overlap.
class JobRunner {
public:
    virtual ~JobRunner() = default;
    virtual void run(const std::function<void()>& job) = 0;
};

// Runs every job in place, on the caller's thread.
class InlineJobRunner final : public JobRunner {
public:
    void run(const std::function<void()>& job) override { job(); }
};

} // namespace sorvane
