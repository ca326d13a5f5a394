#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace sorvane {

enum class PageKind { SectionIndex, MiscIndex };

struct IndexPage {
    QString path;      // relative to the site base URL
    PageKind kind;
    QString leadEntry; // empty for the misc index page
};

// Everything the program knows about the mirrored site and the local tree.
class SiteLayout {
public:
    // The build's site base URL (SORVANE_SITE_URL).
    static QString defaultSiteBaseUrl();

    explicit SiteLayout(QString siteBaseUrl = defaultSiteBaseUrl());

    const QString& siteBaseUrl() const { return baseUrl_; }
    static const std::vector<IndexPage>& indexPages();
    static QString samplePageFolder();        // "Tarvo/olvaro/"
    static QString parsedEntryPrefix();       // "Tarvo\\zip\\"
    static const QStringList& fixedEntries(); // 13 in Tarvo/kitpack/, then 10 in Vintra/vaultbox/
    static const QStringList& localFolders(); // "Tarvo\\zip", "Tarvo\\kitpack", "Vintra\\vaultbox"

    QString indexPageUrl(const IndexPage& page) const; // base + page path
    QString downloadUrl(const QString& entry) const;   // base + entry, unchanged
    QString samplePageUrl(const QString& link) const;  // base + "Tarvo/olvaro/" + link

    // The save folder text with blanks and control characters removed at both
    // ends, then "\\" unless it already ends with one.
    static QString saveRoot(const QString& saveFolderText);
    static QString localPath(const QString& saveFolderText, const QString& entry); // save root + entry

private:
    QString baseUrl_;
};

} // namespace sorvane
