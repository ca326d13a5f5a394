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

// A page that could not be read; the refresh counts it and goes on.
struct PageFailed {};

// A page GET through the runner. The redirect answer at the limit reads as an
// empty page, as it describes no page to read.
QStringList fetchPageLines(HttpClient& client, JobRunner& jobs, const QString& url, const RefreshSink& sink,
                           HttpRequest::Redirects redirects, const RetryPolicy& retry)
{
    HttpRequest request = HttpRequest::get(url, redirects);
    request.onBodyBegin = sink.bodyBegin;
    request.onBodyProgress = sink.bodyProgress;
    HttpAnswer answer;
    jobs.run([&] { answer = fetchWithRetries(client, request, retry); });
    if (!answer.ok() && !answer.failedWith(HttpFailure::Kind::RedirectLimit)) {
        if (sink.pageFailed)
            sink.pageFailed(url, answer.reason());
        throw PageFailed{};
    }
    if (sink.pageRead)
        sink.pageRead(url);
    return splitPageLines(answer.text);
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
                     const RefreshSink& sink, HttpRequest::Redirects redirects, const RetryPolicy& retry)
{
    forEachLink(lines, sink, [&](const QString& link) {
        if (isMiscSamplePageLink(link))
            addArchives(fetchPageLines(client, jobs, site.samplePageUrl(link), sink, redirects, retry), sink, pageArchiveEntry);
    });
}

} // namespace

bool refreshCatalogue(HttpClient& client, const SiteLayout& site, JobRunner& jobs, const RefreshSink& sink,
                      HttpRequest::Redirects redirects, const RetryPolicy& retry)
{
    const auto& pages = SiteLayout::indexPages();
    QStringList urls;
    for (const auto& page : pages)
        urls << site.indexPageUrl(page);

    bool allPages = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        try {
            const QStringList lines = fetchPageLines(client, jobs, urls[static_cast<int>(i)], sink, redirects, retry);
            if (pages[i].kind == PageKind::SectionIndex) {
                sink.addRow(pages[i].leadEntry);
                addArchives(lines, sink, sectionArchiveEntry);
            } else {
                addMiscArchives(lines, client, site, jobs, sink, redirects, retry);
            }
        } catch (...) {
            // A failed page only counts against the final message.
            allPages = false;
        }
        sink.keepResponsive();
    }

    client.closeConnection();
    for (const QString& entry : SiteLayout::fixedEntries())
        sink.addRow(entry);
    return allPages;
}

} // namespace sorvane
