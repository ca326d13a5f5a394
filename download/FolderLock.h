#pragma once

#include "core/UniqueFd.h"

#include <QString>

namespace sorvane {

// One run per save folder: an advisory lock, flock(2) LOCK_EX, on the folder
// itself (opened read-only as a directory), held while the object lives (keep
// it in a std::optional to let it go earlier). Any program that mirrors into a
// folder takes it first. The kernel lets it go when the descriptor closes, so
// also when the process dies, however it dies; the descriptor is close-on-exec,
// so a child of ours never keeps a folder locked. The lock belongs to the open
// folder, not to the process: two locks on one folder exclude each other
// within one process as well.
class FolderLock {
public:
    enum class Wait {
        No,        // take the lock if it is free, else report it held elsewhere
        UntilFree, // block until whoever holds it lets it go
    };
    enum class State {
        Held,          // ours until the object ends
        HeldElsewhere, // another run holds it (Wait::No only)
        Unusable,      // the folder cannot be made or opened: see problem()
    };

    // folder as the program forms paths ("\\" read as "/"). The folder is made
    // with its missing parents first, as the run would make it.
    explicit FolderLock(const QString& folder, Wait wait = Wait::No);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() = default;

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    // Why the folder is unusable: the path and the system's reason; empty otherwise.
    const QString& problem() const { return problem_; }
    // The same as the system's error number (ENOENT for a path with no folder here); 0 otherwise.
    int error() const { return error_; }

private:
    UniqueFd folder_;
    State state_ = State::Unusable;
    QString problem_;
    int error_ = 0;
};

} // namespace sorvane
