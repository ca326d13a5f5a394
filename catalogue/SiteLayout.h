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
    static QString DefaultSiteBaseUrl();

    explicit SiteLayout(QString siteBaseUrl = DefaultSiteBaseUrl());

    const QString& SiteBaseUrl() const { return baseUrl_; }
    static const std::vector<IndexPage>& IndexPages();
    static QString SamplePageFolder();        // "Tarvo/olvaro/"
    static QString ParsedEntryPrefix();       // "Tarvo\\zip\\"
    static const QStringList& FixedEntries(); // 13 in Tarvo/kitpack/, then 10 in Vintra/vaultbox/
    static const QStringList& LocalFolders(); // "Tarvo\\zip", "Tarvo\\kitpack", "Vintra\\vaultbox"

    QString IndexPageUrl(const IndexPage& page) const; // base + page path
    QString DownloadUrl(const QString& entry) const;   // base + entry, unchanged
    QString SamplePageUrl(const QString& link) const;  // base + "Tarvo/olvaro/" + link

    // The save folder text with blanks and control characters removed at both
    // ends, then "\\" unless it already ends with one.
    static QString SaveRoot(const QString& saveFolderText);
    static QString LocalPath(const QString& saveFolderText, const QString& entry); // save root + entry

private:
    QString baseUrl_;
};

} // namespace sorvane
