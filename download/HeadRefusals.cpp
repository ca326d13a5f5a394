#include "download/HeadRefusals.h"

#include "net/UnreachableHosts.h"

namespace sorvane {

bool HeadRefusals::refusedBy(const QString& url) const
{
    std::lock_guard lock(mutex_);
    // The URL is parsed for its host only once a host has refused HEAD.
    return !hosts_.isEmpty() && hosts_.contains(UnreachableHosts::authorityOf(url));
}

void HeadRefusals::noteRefusal(const QString& url)
{
    const QString host = UnreachableHosts::authorityOf(url);
    std::lock_guard lock(mutex_);
    hosts_.insert(host);
}

void HeadRefusals::clear()
{
    std::lock_guard lock(mutex_);
    hosts_.clear();
}

} // namespace sorvane
