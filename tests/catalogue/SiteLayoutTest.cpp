/*
 * Pins the fixed table of pages, folders and archive entries that SiteLayout hands out, and the
 * plain string joining that turns an entry into a download URL or a local path. Static members
 * describe the catalogue and the save folder, while a SiteLayout object puts its base URL in front
 * of what they return. The cases compare text only, so nothing here opens a connection or touches
 * the disk. Separators are checked exactly, because entries occur with forward slashes,
 * backslashes or both, and must come through each join as they went in.
 */
#include "catalogue/SiteLayout.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QString>

namespace sorvane {
namespace {

// The trailing slash is needed: URLs are formed by appending to this text, and no separator is
// inserted.
const QString SiteBase = QStringLiteral("http://127.0.0.1:1234/");

TEST(SiteLayout, DefaultBaseUrlIsAnAbsoluteHttpRoot)
{
    const QString base = SiteLayout::defaultSiteBaseUrl();
    EXPECT_TRUE(base.startsWith(QLatin1String("http://"))) << base.toStdString();
    EXPECT_TRUE(base.endsWith(QLatin1Char('/'))) << base.toStdString();
    EXPECT_GT(base.size(), 8);
    EXPECT_EQ(SiteLayout().siteBaseUrl(), base);
    EXPECT_EQ(SiteLayout(SiteBase).siteBaseUrl(), SiteBase);
}

TEST(SiteLayout, IndexPagesInOrderWithKindsAndLeadEntries)
{
    const auto& pages = SiteLayout::indexPages();
    // Must stop the test on a mismatch, since the loop below runs to pages.size() and would read
    // past the end of the expected array if there were more pages.
    ASSERT_EQ(pages.size(), 4u);
    const struct {
        const char* path;
        PageKind kind;
        const char* lead;
    } expected[] = {
        { "Tarvo/prelna/prelnaIndex.htm", PageKind::SectionIndex, "Tarvo/zip/Quellin.zip" },
        { "Tarvo/vexori/vexoriIndex.htm", PageKind::SectionIndex, "Tarvo/zip/imgkit.zip" },
        { "Tarvo/trundal/trundalIndex.htm", PageKind::SectionIndex, "Tarvo/zip/R000_Flexpane.zip" },
        { "Tarvo/olvaro/olvaroIndex.htm", PageKind::MiscIndex, "" },
    };
    const SiteLayout site(SiteBase);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages[i].path, QString::fromUtf8(expected[i].path));
        EXPECT_EQ(pages[i].kind, expected[i].kind);
        EXPECT_EQ(pages[i].leadEntry, QString::fromUtf8(expected[i].lead));
        EXPECT_EQ(site.indexPageUrl(pages[i]), SiteBase + QString::fromUtf8(expected[i].path));
    }
}

TEST(SiteLayout, FolderAndPrefixConstants)
{
    EXPECT_EQ(SiteLayout::samplePageFolder(), QStringLiteral("Tarvo/olvaro/"));
    // Unlike the sample page folder, this prefix uses backslashes; both end in a separator so that
    // a name can follow directly, while the local folders below have none.
    EXPECT_EQ(SiteLayout::parsedEntryPrefix(), QStringLiteral("Tarvo\\zip\\"));
    EXPECT_EQ(SiteLayout::localFolders(),
              QStringList({ QStringLiteral("Tarvo\\zip"), QStringLiteral("Tarvo\\kitpack"),
                            QStringLiteral("Vintra\\vaultbox") }));
}

TEST(SiteLayout, FixedEntriesThirteenKitpackThenTenVaultbox)
{
    // Bound by reference, not copied, because the last check compares its address with that of a
    // later call.
    const QStringList& entries = SiteLayout::fixedEntries();
    ASSERT_EQ(entries.size(), 23);
    QSet<QString> seen;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& entry = entries[i];
        SCOPED_TRACE(entry.toStdString());
        // Indexes 0 to 12 belong to the first folder and 13 to 22 to the second, which makes the
        // 23 asserted above.
        const QString folder = i < 13 ? QStringLiteral("Tarvo/kitpack/") : QStringLiteral("Vintra/vaultbox/");
        ASSERT_TRUE(entry.startsWith(folder));
        const QString name = entry.mid(folder.size());
        EXPECT_TRUE(name.endsWith(QLatin1String(".zip")));
        EXPECT_GT(name.size(), 4);
        EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')));
        // Entries go into URLs without percent-encoding, so they may hold neither non-ASCII
        // characters nor, as checked next, spaces.
        for (const QChar c : entry)
            EXPECT_LT(c.unicode(), 0x80) << "non-ASCII character";
        EXPECT_FALSE(entry.contains(QLatin1Char(' ')));
        // Compared in lower case, since two names that differ only in case would be the same file
        // on a case-insensitive file system.
        EXPECT_TRUE(!seen.contains(entry.toLower())) << "duplicate entry";
        seen.insert(entry.toLower());
    }
    // The list is fixed: every call hands out the same order.
    EXPECT_EQ(&SiteLayout::fixedEntries(), &entries);
}

TEST(SiteLayout, UrlsAreBaseFollowedByTextUnchanged)
{
    const SiteLayout site(SiteBase);
    EXPECT_EQ(site.downloadUrl(QStringLiteral("Tarvo\\zip\\012_A.zip")), SiteBase + QStringLiteral("Tarvo\\zip\\012_A.zip"));
    EXPECT_EQ(site.downloadUrl(QStringLiteral("Tarvo/zip/R000_Flexpane.zip")),
              SiteBase + QStringLiteral("Tarvo/zip/R000_Flexpane.zip"));
    // Mixed separators stay mixed and an existing %20 is neither decoded nor encoded again.
    EXPECT_EQ(site.downloadUrl(QStringLiteral("Tarvo\\zip\\old/x%20y.zip")), SiteBase + QStringLiteral("Tarvo\\zip\\old/x%20y.zip"));
    EXPECT_EQ(site.samplePageUrl(QStringLiteral("Grid.htm")), SiteBase + QStringLiteral("Tarvo/olvaro/Grid.htm"));
    EXPECT_EQ(site.samplePageUrl(QStringLiteral("sub/Grid.htm")), SiteBase + QStringLiteral("Tarvo/olvaro/sub/Grid.htm"));
    // The name is appended, not resolved as a link, so even an absolute URL ends up below the
    // sample page folder of the site's own base.
    EXPECT_EQ(site.samplePageUrl(QStringLiteral("http://other/x.htm")), SiteBase + QStringLiteral("Tarvo/olvaro/http://other/x.htm"));
}

TEST(SiteLayout, SaveRootTable)
{
    // Characters up to U+0020 are cut from both ends first, then one backslash is added unless the
    // text already ends in one. So "D:\000\" with two trailing spaces is cut to "D:\000\" and gets
    // nothing more, while "/home/u/" does get a backslash because a forward slash does not count.
    // QString::trimmed() would not give these results: it also strips U+00A0 and U+3000, and it
    // keeps U+0001.
    const struct {
        QString text;
        QString root;
    } cases[] = {
        { QStringLiteral("D:\\000"), QStringLiteral("D:\\000\\") },
        { QStringLiteral("  D:\\000  "), QStringLiteral("D:\\000\\") },
        { QStringLiteral("\tD:\\000\r\n"), QStringLiteral("D:\\000\\") },
        { QStringLiteral("\x01\x1f D:\\000 \x7f"), QStringLiteral("D:\\000 \x7f\\") }, // DEL is above U+0020
        { QString(QChar(0)) + QStringLiteral("D:\\000") + QChar(0), QStringLiteral("D:\\000\\") },
        { QStringLiteral("D:\\000\\"), QStringLiteral("D:\\000\\") },
        { QStringLiteral("D:\\000\\  "), QStringLiteral("D:\\000\\") },
        { QStringLiteral("D:\\000\\\\"), QStringLiteral("D:\\000\\\\") },
        { QStringLiteral("D:\\my files"), QStringLiteral("D:\\my files\\") },
        { QStringLiteral("\u00a0D:\\000\u3000"), QStringLiteral("\u00a0D:\\000\u3000\\") }, // only up to U+0020
        { QStringLiteral("/home/u/"), QStringLiteral("/home/u/\\") },
        { QStringLiteral("\\"), QStringLiteral("\\") },
        { QString(), QStringLiteral("\\") },
        { QStringLiteral(" \t\r\n"), QStringLiteral("\\") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(SiteLayout::saveRoot(c.text), c.root);
    }
}

TEST(SiteLayout, LocalPathIsSaveRootFollowedByEntryUnchanged)
{
    const struct {
        const char* folder;
        const char* entry;
        const char* path;
    } cases[] = {
        { "D:\\000", "Tarvo/kitpack/x.zip", "D:\\000\\Tarvo/kitpack/x.zip" },
        { "D:\\000", "Tarvo\\zip\\012_A.zip", "D:\\000\\Tarvo\\zip\\012_A.zip" },
        { "  D:\\000\\ ", "Tarvo\\zip\\012_A.zip", "D:\\000\\Tarvo\\zip\\012_A.zip" },
        { "D:\\000", "Tarvo\\zip\\old/x.zip", "D:\\000\\Tarvo\\zip\\old/x.zip" },
        { "", "Tarvo\\zip\\012_A.zip", "\\Tarvo\\zip\\012_A.zip" },
        { "D:\\000", "Tarvo/zip/R000_Flexpane.zip", "D:\\000\\Tarvo/zip/R000_Flexpane.zip" },
        { "D:\\000", "Tarvo\\zip\\R000_Flexpane.zip", "D:\\000\\Tarvo\\zip\\R000_Flexpane.zip" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.folder << " + " << c.entry);
        EXPECT_EQ(SiteLayout::localPath(QString::fromUtf8(c.folder), QString::fromUtf8(c.entry)),
                  QString::fromUtf8(c.path));
    }
}

} // namespace
} // namespace sorvane
