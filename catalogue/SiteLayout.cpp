#include "catalogue/SiteLayout.h"

#include "core/Text.h"

#include <utility>

#ifndef SORVANE_SITE_URL
#error "SORVANE_SITE_URL (the site base URL, a string literal) must be defined by the build"
#endif

namespace sorvane {

QString SiteLayout::defaultSiteBaseUrl()
{
    return QString::fromUtf8(SORVANE_SITE_URL);
}

SiteLayout::SiteLayout(QString siteBaseUrl)
    : baseUrl_(std::move(siteBaseUrl))
{
}

const std::vector<IndexPage>& SiteLayout::indexPages()
{
    // Built on the first call and kept afterwards, so the returned reference stays valid. An empty
    // lead entry means none: passed to downloadUrl, it would give the bare base URL.
    static const std::vector<IndexPage> pages {
        { QStringLiteral("Tarvo/prelna/prelnaIndex.htm"), PageKind::SectionIndex, QStringLiteral("Tarvo/zip/Quellin.zip") },
        { QStringLiteral("Tarvo/vexori/vexoriIndex.htm"), PageKind::SectionIndex, QStringLiteral("Tarvo/zip/imgkit.zip") },
        { QStringLiteral("Tarvo/trundal/trundalIndex.htm"), PageKind::SectionIndex, QStringLiteral("Tarvo/zip/R000_Flexpane.zip") },
        { QStringLiteral("Tarvo/olvaro/olvaroIndex.htm"), PageKind::MiscIndex, QString() },
    };
    return pages;
}

QString SiteLayout::samplePageFolder()
{
    // Same folder as the misc index page in indexPages(), so that links relative to that page
    // resolve; change both together.
    return QStringLiteral("Tarvo/olvaro/");
}

QString SiteLayout::parsedEntryPrefix()
{
    // The link rules put this before archive names: "../zip/T01.zip" becomes "Tarvo\zip\T01.zip".
    return QStringLiteral("Tarvo\\zip\\");
}

const QStringList& SiteLayout::fixedEntries()
{
    static const QStringList entries {
        // Tarvo/kitpack/: component kits.
        QStringLiteral("Tarvo/kitpack/ButtonKit.zip"),
        QStringLiteral("Tarvo/kitpack/ChartKit.zip"),
        QStringLiteral("Tarvo/kitpack/DockKit.zip"),
        QStringLiteral("Tarvo/kitpack/EditKit.zip"),
        QStringLiteral("Tarvo/kitpack/GridKit.zip"),
        QStringLiteral("Tarvo/kitpack/MenuKit.zip"),
        QStringLiteral("Tarvo/kitpack/PrintKit.zip"),
        QStringLiteral("Tarvo/kitpack/ShellKit.zip"),
        QStringLiteral("Tarvo/kitpack/SplitKit.zip"),
        QStringLiteral("Tarvo/kitpack/TabKit.zip"),
        QStringLiteral("Tarvo/kitpack/ToolKit.zip"),
        QStringLiteral("Tarvo/kitpack/TrayKit.zip"),
        QStringLiteral("Tarvo/kitpack/TreeKit.zip"),
        // Vintra/vaultbox/: storage and compression samples.
        QStringLiteral("Vintra/vaultbox/Archiver.zip"),
        QStringLiteral("Vintra/vaultbox/Blowfish.zip"),
        QStringLiteral("Vintra/vaultbox/CrcCheck.zip"),
        QStringLiteral("Vintra/vaultbox/Deflate.zip"),
        QStringLiteral("Vintra/vaultbox/HashBox.zip"),
        QStringLiteral("Vintra/vaultbox/IniVault.zip"),
        QStringLiteral("Vintra/vaultbox/LzmaBox.zip"),
        QStringLiteral("Vintra/vaultbox/Registry.zip"),
        QStringLiteral("Vintra/vaultbox/SafeStore.zip"),
        QStringLiteral("Vintra/vaultbox/ZipVault.zip"),
    };
    return entries;
}

const QStringList& SiteLayout::localFolders()
{
    // Matches the folders of the lead, parsed and fixed entries, here with backslashes throughout.
    static const QStringList folders {
        QStringLiteral("Tarvo\\zip"),
        QStringLiteral("Tarvo\\kitpack"),
        QStringLiteral("Vintra\\vaultbox"),
    };
    return folders;
}

QString SiteLayout::indexPageUrl(const IndexPage& page) const
{
    return baseUrl_ + page.path;
}

// Backslashes in the entry stay; the HTTP client reads them as "/".
QString SiteLayout::downloadUrl(const QString& entry) const
{
    return baseUrl_ + entry;
}

QString SiteLayout::samplePageUrl(const QString& link) const
{
    return baseUrl_ + samplePageFolder() + link;
}

QString SiteLayout::saveRoot(const QString& saveFolderText)
{
    QString root = Text::trimControlAndBlanks(saveFolderText);
    if (!root.endsWith(QLatin1Char('\\')))
        root += QLatin1Char('\\');
    return root;
}

// Mixed separators stay in the path; the file layer accepts both.
QString SiteLayout::localPath(const QString& saveFolderText, const QString& entry)
{
    return saveRoot(saveFolderText) + entry;
}

} // namespace sorvane
