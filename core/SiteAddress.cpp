/*
 * Runs a site address through a chain of checks, from strict parsing to the trailing slash, and
 * returns a message quoting the address for the first check that fails.
 */
#include "core/SiteAddress.h"

#include <QUrl>

namespace sorvane {

std::optional<QString> siteAddressProblem(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid() || parsed.isRelative())
        return QStringLiteral("the site address must be an absolute URL: '%1'").arg(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("the site address must be an http or https URL: '%1'").arg(url);
    if (parsed.host().isEmpty())
        return QStringLiteral("the site address has no host: '%1'").arg(url);
    // Port 0 names no server: every request would fail.
    if (parsed.port() == 0)
        return QStringLiteral("the site address names port 0: '%1'").arg(url);
    if (!url.endsWith(QLatin1Char('/')) || parsed.hasQuery() || parsed.hasFragment())
        return QStringLiteral("the site address must end in '/': '%1'").arg(url);
    return std::nullopt;
}

} // namespace sorvane
