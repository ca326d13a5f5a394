#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace sorvane {

// Who holds the flock of a folder, as the kernel lists it in /proc/locks: the
// process that took the lock, found by the folder's device and inode.
struct LockHolder {
    pid_t pid = 0;
    QString command; // its command line, words joined by spaces; empty when it cannot be read

    // "process 1234 (sorvane-mirror --to /srv/mirror)", or "process 1234".
    QString describe() const;

    // The holder of the lock on folder (a native path); nothing when none is
    // listed or /proc cannot be read (another pid namespace, say).
    static std::optional<LockHolder> of(const std::string& folder);
    // The same from the text of /proc/locks and the folder's device and inode.
    static std::optional<pid_t> pidIn(const QByteArray& locks, dev_t device, ino_t inode);
};

} // namespace sorvane
