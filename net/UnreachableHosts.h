#pragma once

#include "net/HttpValues.h"

#include <QSet>
#include <QString>

#include <mutex>

namespace sorvane {

// The hosts (scheme://host:port) that a request used all its tries on without
// a connection or an answer: a site that is gone is noticed once, and later
// requests to it get one try and no wait until one of them succeeds. Shared
// by the lanes of a run; any thread.
class UnreachableHosts {
public:
    bool contains(const QString& authority) const;
    void markGone(const QString& authority);
    void markReached(const QString& authority);
    bool isEmpty() const;

    // scheme://host:port of an absolute URL (resolved against base when
    // relative); the text itself when it is no URL the client can ask for.
    static QString authorityOf(const QString& url, const HttpUrl* base = nullptr);

private:
    mutable std::mutex mutex_;
    QSet<QString> gone_;
};

} // namespace sorvane
