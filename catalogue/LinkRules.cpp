#include "catalogue/LinkRules.h"

#include "catalogue/MaskMatch.h"
#include "catalogue/SiteLayout.h"

namespace sorvane {

QString cleanLink(const QString& href)
{
    return replaceTextIgnoreCase(href, QStringLiteral("about:"), QString());
}

// The section index page names sample pages; each archive bears the page's
// name with ".zip" for ".htm". The "S00_" exclusion only applies to links that
// fail the first mask.
std::optional<QString> sectionArchiveEntry(const QString& link)
{
    const QString archive = replaceTextIgnoreCase(link, QStringLiteral(".htm"), QStringLiteral(".zip"));
    if (matchesMask(archive, QStringLiteral("[0-9][0-9][0-9]*.zip")))
        return SiteLayout::parsedEntryPrefix() + archive;
    if (matchesMask(archive, QStringLiteral("[STGR][0-9][0-9]*.zip"))
        && !containsTextIgnoreCase(archive, QStringLiteral("S00_")))
        return SiteLayout::parsedEntryPrefix() + archive;
    return std::nullopt;
}

std::optional<QString> pageArchiveEntry(const QString& link)
{
    if (!matchesMask(link, QStringLiteral("../zip/*.zip")))
        return std::nullopt;
    return replaceTextIgnoreCase(link, QStringLiteral("../zip/"), SiteLayout::parsedEntryPrefix());
}

bool isMiscSamplePageLink(const QString& link)
{
    return matchesMask(link, QStringLiteral("*.htm")) && !containsTextIgnoreCase(link, QStringLiteral("../"));
}

} // namespace sorvane
