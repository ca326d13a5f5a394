#include "catalogue/LinkRules.h"

#include "catalogue/MaskMatch.h"
#include "catalogue/SiteLayout.h"

namespace sorvane {

QString CleanLink(const QString& href)
{
    return ReplaceTextIgnoreCase(href, QStringLiteral("about:"), QString());
}

// The section index page names sample pages; each archive bears the page's
// name with ".zip" for ".htm". The "S00_" exclusion only applies to links that
// fail the first mask.
std::optional<QString> SectionArchiveEntry(const QString& link)
{
    const QString archive = ReplaceTextIgnoreCase(link, QStringLiteral(".htm"), QStringLiteral(".zip"));
    if (MatchesMask(archive, QStringLiteral("[0-9][0-9][0-9]*.zip")))
        return SiteLayout::ParsedEntryPrefix() + archive;
    if (MatchesMask(archive, QStringLiteral("[STGR][0-9][0-9]*.zip"))
        && !ContainsTextIgnoreCase(archive, QStringLiteral("S00_")))
        return SiteLayout::ParsedEntryPrefix() + archive;
    return std::nullopt;
}

std::optional<QString> PageArchiveEntry(const QString& link)
{
    if (!MatchesMask(link, QStringLiteral("../zip/*.zip")))
        return std::nullopt;
    return ReplaceTextIgnoreCase(link, QStringLiteral("../zip/"), SiteLayout::ParsedEntryPrefix());
}

bool IsMiscSamplePageLink(const QString& link)
{
    return MatchesMask(link, QStringLiteral("*.htm")) && !ContainsTextIgnoreCase(link, QStringLiteral("../"));
}

} // namespace sorvane
