/*
 * Keeps the set of hosts found gone, with one mutex held for each single call, so threads may
 * share it. Two calls in a row are not one step: the set may change between them.
 */
#include "net/UnreachableHosts.h"

#include "net/HttpTarget.h"

namespace sorvane {

bool UnreachableHosts::contains(const QString& authority) const
{
    std::lock_guard lock(mutex_);
    return gone_.contains(authority);
}

void UnreachableHosts::markGone(const QString& authority)
{
    std::lock_guard lock(mutex_);
    gone_.insert(authority);
}

void UnreachableHosts::markReached(const QString& authority)
{
    std::lock_guard lock(mutex_);
    gone_.remove(authority);
}

bool UnreachableHosts::isEmpty() const
{
    std::lock_guard lock(mutex_);
    return gone_.isEmpty();
}

QString UnreachableHosts::authorityOf(const QString& url, const HttpUrl* base)
{
    try {
        const HttpUrl parts = HttpTarget::resolve(url, base);
        return parts.protocol + QStringLiteral("://") + parts.host + QLatin1Char(':') + QString::number(parts.port);
    } catch (const HttpError&) {
        // A URL that cannot be resolved serves as its own key, so callers need not handle an error
        // here.
        return url;
    }
}

} // namespace sorvane
