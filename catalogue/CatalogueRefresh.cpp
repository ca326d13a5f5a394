#include "catalogue/CatalogueRefresh.h"

#include "catalogue/LinkExtractor.h"
#include "catalogue/LinkRules.h"
#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "net/HttpClient.h"

#include <exception>
#include <new>
#include <optional>
#include <vector>

namespace sorvane {

namespace {

// A page that could not be read; the refresh counts it and goes on.
struct PageFailed {};

// The cleaned links of a page's anchors in document order.
using PageLinks = std::vector<QString>;

// A page GET through the runner, read in the same job: the parse runs off the
// front end's thread, which only gets the links. The redirect answer at the
// limit reads as an empty page, as it describes no page to read. A page that
// cannot be read within the parser's bounds fails with the reason.
PageLinks fetchPageLinks(HttpClient& client, JobRunner& jobs, const QString& url, const RefreshSink& sink,
                         HttpRequest::Redirects redirects, const RetryPolicy& retry)
{
    HttpRequest request = HttpRequest::get(url, redirects);
    request.onBodyBegin = sink.bodyBegin;
    request.onBodyProgress = sink.bodyProgress;
    HttpAnswer answer;
    PageLinks links;
    std::optional<QString> unreadable;
    jobs.run([&] {
        answer = fetchWithRetries(client, request, retry);
        if (!answer.ok() && !answer.failedWith(HttpFailure::Kind::RedirectLimit))
            return;
        // One copy of the page at a time: the text goes once it is UTF-8.
        QByteArray utf8 = pageUtf8(answer.text);
        answer.text = QString();
        try {
            walkPageBytes(std::move(utf8), [&](const PageElement& element) {
                if (element.tagName == QLatin1String("A") && element.href)
                    links.push_back(cleanLink(*element.href));
            });
        } catch (const PageUnreadable& e) {
            unreadable = QString::fromStdString(e.what());
        } catch (const std::bad_alloc&) {
            unreadable = QStringLiteral("out of memory reading the page");
        }
    });
    if (!answer.ok() && !answer.failedWith(HttpFailure::Kind::RedirectLimit)) {
        if (sink.pageFailed)
            sink.pageFailed(url, answer.reason());
        if (sink.pageFailedWith)
            sink.pageFailedWith(url, {false, answer.failure ? answer.failure->kind : HttpFailure::Kind::Transport,
                                      answer.status, answer.reason()});
        throw PageFailed{};
    }
    if (unreadable) {
        if (sink.pageFailed)
            sink.pageFailed(url, *unreadable);
        if (sink.pageFailedWith)
            sink.pageFailedWith(url, {true, HttpFailure::Kind::Transport, answer.status, *unreadable});
        throw PageFailed{};
    }
    if (sink.pageRead)
        sink.pageRead(url);
    return links;
}

// A row for every link that the page kind's rule turns into an entry, in link
// order; the window is kept responsive after every link.
void addArchives(const PageLinks& links, const RefreshSink& sink, std::optional<QString> (*entryOf)(const QString&))
{
    for (const QString& link : links) {
        if (const auto entry = entryOf(link))
            sink.addRow(*entry);
        sink.keepResponsive();
    }
}

// Each sample page is fetched when its link is reached; its entries come
// before the next link of the misc index page.
void addMiscArchives(const PageLinks& links, HttpClient& client, const SiteLayout& site, JobRunner& jobs,
                     const RefreshSink& sink, HttpRequest::Redirects redirects, const RetryPolicy& retry)
{
    for (const QString& link : links) {
        if (isMiscSamplePageLink(link))
            addArchives(fetchPageLinks(client, jobs, site.samplePageUrl(link), sink, redirects, retry), sink,
                        pageArchiveEntry);
        sink.keepResponsive();
    }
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
            const PageLinks links = fetchPageLinks(client, jobs, urls[static_cast<int>(i)], sink, redirects, retry);
            if (pages[i].kind == PageKind::SectionIndex) {
                sink.addRow(pages[i].leadEntry);
                addArchives(links, sink, sectionArchiveEntry);
            } else {
                addMiscArchives(links, client, site, jobs, sink, redirects, retry);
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
