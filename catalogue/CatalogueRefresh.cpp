#include "catalogue/CatalogueRefresh.h"

#include "catalogue/LinkExtractor.h"
#include "catalogue/LinkRules.h"
#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "net/HttpClient.h"

#include <exception>
#include <optional>

namespace sorvane {

namespace {

// A page GET through the runner; its failure comes back here as the exception.
QStringList fetchPageLines(HttpClient& client, JobRunner& jobs, const QString& url)
{
    QString body;
    std::exception_ptr error;
    jobs.run([&] {
        try {
            body = client.Get(url);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error)
        std::rethrow_exception(error);
    return SplitPageLines(body);
}

void addPageArchives(const QStringList& lines, const RefreshSink& sink)
{
    WalkPageElements(JoinPageLines(lines), [&sink](const PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href) {
            if (const auto entry = PageArchiveEntry(CleanLink(*element.href)))
                sink.addRow(*entry);
        }
        sink.keepResponsive();
    });
}

void addSectionArchives(const QStringList& lines, const RefreshSink& sink)
{
    WalkPageElements(JoinPageLines(lines), [&sink](const PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href) {
            if (const auto entry = SectionArchiveEntry(CleanLink(*element.href)))
                sink.addRow(*entry);
        }
        sink.keepResponsive();
    });
}

// Each sample page is fetched when its link is reached; its entries come
// before the next element of the misc index page.
void addMiscArchives(const QStringList& lines, HttpClient& client, const SiteLayout& site, JobRunner& jobs,
                     const RefreshSink& sink)
{
    WalkPageElements(JoinPageLines(lines), [&](const PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href) {
            const QString link = CleanLink(*element.href);
            if (IsMiscSamplePageLink(link))
                addPageArchives(fetchPageLines(client, jobs, site.SamplePageUrl(link)), sink);
        }
        sink.keepResponsive();
    });
}

} // namespace

bool refreshCatalogue(HttpClient& client, const SiteLayout& site, JobRunner& jobs, const RefreshSink& sink)
{
    const auto& pages = SiteLayout::IndexPages();
    QStringList urls;
    for (const auto& page : pages)
        urls << site.IndexPageUrl(page);

    bool allPages = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        try {
            const QStringList lines = fetchPageLines(client, jobs, urls[static_cast<int>(i)]);
            if (pages[i].kind == PageKind::SectionIndex) {
                sink.addRow(pages[i].leadEntry);
                addSectionArchives(lines, sink);
            } else {
                addMiscArchives(lines, client, site, jobs, sink);
            }
        } catch (...) {
            // A failed page only counts against the final message.
            allPages = false;
        }
        sink.keepResponsive();
    }

    client.Disconnect();
    for (const QString& entry : SiteLayout::FixedEntries())
        sink.addRow(entry);
    return allPages;
}

} // namespace sorvane
