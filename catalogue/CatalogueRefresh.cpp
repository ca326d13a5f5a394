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
    return splitPageLines(body);
}

// Calls onLink with the cleaned link of every anchor of the page; the window is
// kept responsive after every element.
template <typename OnLink>
void forEachLink(const QStringList& lines, const RefreshSink& sink, OnLink&& onLink)
{
    walkPageElements(joinPageLines(lines), [&](const PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href)
            onLink(cleanLink(*element.href));
        sink.keepResponsive();
    });
}

// A row for every link that the page kind's rule turns into an entry, in link order.
void addArchives(const QStringList& lines, const RefreshSink& sink, std::optional<QString> (*entryOf)(const QString&))
{
    forEachLink(lines, sink, [&](const QString& link) {
        if (const auto entry = entryOf(link))
            sink.addRow(*entry);
    });
}

// Each sample page is fetched when its link is reached; its entries come
// before the next element of the misc index page.
void addMiscArchives(const QStringList& lines, HttpClient& client, const SiteLayout& site, JobRunner& jobs,
                     const RefreshSink& sink)
{
    forEachLink(lines, sink, [&](const QString& link) {
        if (isMiscSamplePageLink(link))
            addArchives(fetchPageLines(client, jobs, site.samplePageUrl(link)), sink, pageArchiveEntry);
    });
}

} // namespace

bool refreshCatalogue(HttpClient& client, const SiteLayout& site, JobRunner& jobs, const RefreshSink& sink)
{
    const auto& pages = SiteLayout::indexPages();
    QStringList urls;
    for (const auto& page : pages)
        urls << site.indexPageUrl(page);

    bool allPages = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        try {
            const QStringList lines = fetchPageLines(client, jobs, urls[static_cast<int>(i)]);
            if (pages[i].kind == PageKind::SectionIndex) {
                sink.addRow(pages[i].leadEntry);
                addArchives(lines, sink, sectionArchiveEntry);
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
    for (const QString& entry : SiteLayout::fixedEntries())
        sink.addRow(entry);
    return allPages;
}

} // namespace sorvane
