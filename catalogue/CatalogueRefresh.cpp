#include "catalogue/CatalogueRefresh.h"

#include "catalogue/LinkExtractor.h"
#include "catalogue/LinkRules.h"
#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "net/HttpClient.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace sorvane {

namespace {

// A page that could not be read; the refresh counts it and goes on.
struct PageFailed {};

// What a page gave, in link order: the entries its rule takes (for the misc
// index page, the links of its sample pages). Held in one UTF-8 buffer, as a
// page of a million links would spend more on a string each than on the text.
class PageEntries {
public:
    void append(const QString& entry)
    {
        text_ += entry.toUtf8();
        ends_.push_back(text_.size());
    }
    std::size_t size() const { return ends_.size(); }
    QString at(std::size_t i) const
    {
        const qsizetype begin = i == 0 ? 0 : ends_[i - 1];
        return QString::fromUtf8(text_.constData() + begin, ends_[i] - begin);
    }

private:
    QByteArray text_;
    std::vector<qsizetype> ends_;
};

using EntryRule = std::optional<QString> (*)(const QString& link);

std::optional<QString> samplePageLink(const QString& link)
{
    return isMiscSamplePageLink(link) ? std::optional<QString>(link) : std::nullopt;
}

// A page fetched and read: what it gave, or why it failed.
struct PageRead {
    PageEntries entries;
    std::optional<PageFailure> failure;
};

HttpAnswer fetchPage(HttpClient& client, const QString& url, const RefreshSink& sink,
                     HttpRequest::Redirects redirects, const RetryPolicy& retry)
{
    HttpRequest request = HttpRequest::get(url, redirects);
    request.onBodyBegin = sink.bodyBegin;
    request.onBodyProgress = sink.bodyProgress;
    return fetchWithRetries(client, request, retry);
}

// Reads a fetched page on the calling thread. The redirect answer at the limit
// reads as an empty page, as it describes no page to read. A page that cannot
// be read within the parser's bounds fails with the reason.
PageRead readPage(HttpAnswer answer, EntryRule rule)
{
    PageRead read;
    if (!answer.ok() && !answer.failedWith(HttpFailure::Kind::RedirectLimit)) {
        read.failure = PageFailure {false, answer.failure ? answer.failure->kind : HttpFailure::Kind::Transport,
                                    answer.status, answer.reason()};
        return read;
    }
    try {
        // One copy of the page at a time: the text goes once it is UTF-8.
        QByteArray utf8 = pageUtf8(answer.text);
        answer = HttpAnswer();
        const PageCost cost = walkPageBytes(std::move(utf8), [&](const PageElement& element) {
            if (element.tagName == QLatin1String("A") && element.href) {
                if (const auto entry = rule(cleanLink(*element.href)))
                    read.entries.append(*entry);
            }
        });
        if (cost.cut) {
            read.failure = PageFailure {true, HttpFailure::Kind::Transport, -1,
                                        QStringLiteral("the page nests too deep past byte %1 of %2: read up to there")
                                            .arg(cost.readBytes)
                                            .arg(cost.pageBytes),
                                        true};
        }
    } catch (const PageUnreadable& e) {
        read.entries = PageEntries();
        read.failure = PageFailure {true, HttpFailure::Kind::Transport, -1, QString::fromStdString(e.what())};
    } catch (const std::bad_alloc&) {
        read.entries = PageEntries();
        read.failure = PageFailure {true, HttpFailure::Kind::Transport, -1,
                                    QStringLiteral("out of memory reading the page")};
    }
    return read;
}

// The page read is told to the sink; a failed one ends the page's processing,
// but for a cut one, whose rows before the cut are kept (its caller ends it after them).
const PageEntries& reported(const PageRead& read, const QString& url, const RefreshSink& sink)
{
    if (read.failure) {
        if (sink.pageFailed)
            sink.pageFailed(url, read.failure->message);
        if (sink.pageFailedWith)
            sink.pageFailedWith(url, *read.failure);
        if (!read.failure->cut)
            throw PageFailed {};
        return read.entries;
    }
    if (sink.pageRead)
        sink.pageRead(url);
    return read.entries;
}

// A row for every entry; the window is kept responsive after every one.
void addRows(const PageEntries& entries, const RefreshSink& sink)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        sink.addRow(entries.at(i));
        sink.keepResponsive();
    }
}

// Each sample page is fetched when its link is reached, and read before the
// next one is asked for: a page that fails ends the misc page's processing.
void addSamplePages(const PageEntries& links, HttpClient& client, const SiteLayout& site, JobRunner& jobs,
                    const RefreshSink& sink, HttpRequest::Redirects redirects, const RetryPolicy& retry)
{
    for (std::size_t i = 0; i < links.size(); ++i) {
        const QString url = site.samplePageUrl(links.at(i));
        PageRead read;
        jobs.run([&] { read = readPage(fetchPage(client, url, sink, redirects, retry), pageArchiveEntry); });
        addRows(reported(read, url, sink), sink);
        sink.keepResponsive();
        if (read.failure)
            throw PageFailed {}; // cut: its rows are in, and the misc page's processing ends
    }
}

// Pages up to this much text in all are read at once, each on a thread of its
// own; a larger one is read alone, so List's memory follows its largest page.
constexpr qsizetype ConcurrentReadChars = 8 * 1024 * 1024;

// A fetched page being read on a thread of its own; in place when no thread can be had.
std::future<PageRead> startReading(HttpAnswer answer, EntryRule rule)
{
    auto shared = std::make_shared<HttpAnswer>(std::move(answer));
    try {
        return std::async(std::launch::async, [shared, rule] { return readPage(std::move(*shared), rule); });
    } catch (const std::system_error&) {
        std::promise<PageRead> read;
        read.set_value(readPage(std::move(*shared), rule));
        return read.get_future();
    }
}

EntryRule ruleOf(PageKind kind)
{
    return kind == PageKind::SectionIndex ? sectionArchiveEntry : samplePageLink;
}

} // namespace

bool refreshCatalogue(HttpClient& client, const SiteLayout& site, JobRunner& jobs, const RefreshSink& sink,
                      HttpRequest::Redirects redirects, const RetryPolicy& retry)
{
    const auto& pages = SiteLayout::indexPages();
    QStringList urls;
    for (const auto& page : pages)
        urls << site.indexPageUrl(page);

    // The index pages are fetched one after another, in their order, each read
    // on a thread of its own as soon as it is in; their rows then go in in the
    // pages' order. The misc page's sample pages are fetched once the rows of
    // the section pages are in.
    std::vector<std::future<PageRead>> reads(pages.size());
    jobs.run([&] {
        std::deque<std::pair<std::size_t, qsizetype>> reading; // page, characters
        qsizetype readingChars = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            HttpAnswer answer = fetchPage(client, urls[static_cast<int>(i)], sink, redirects, retry);
            const qsizetype chars = answer.text.size();
            while (!reading.empty() && readingChars + chars > ConcurrentReadChars) {
                reads[reading.front().first].wait();
                readingChars -= reading.front().second;
                reading.pop_front();
            }
            reads[i] = startReading(std::move(answer), ruleOf(pages[i].kind));
            reading.emplace_back(i, chars);
            readingChars += chars;
        }
    });

    bool allPages = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const QString& url = urls[static_cast<int>(i)];
        PageRead read;
        jobs.run([&] { read = reads[i].get(); });
        try {
            const PageEntries& entries = reported(read, url, sink);
            if (pages[i].kind == PageKind::SectionIndex) {
                sink.addRow(pages[i].leadEntry);
                addRows(entries, sink);
            } else {
                addSamplePages(entries, client, site, jobs, sink, redirects, retry);
            }
            if (read.failure)
                throw PageFailed {}; // cut: its rows are in, and it counts as failed
        } catch (...) {
            // A failed page only counts against the final message.
            allPages = false;
        }
        sink.keepResponsive();
    }

    client.closeConnection();
    for (const QString& entry : SiteLayout::fixedEntries())
        sink.addRow(entry);
    reads.clear();
#if defined(__GLIBC__)
    // The pages' text and the parsers' large blocks were freed into the heaps
    // of the threads that read them; a long-lived window gives them back now.
    malloc_trim(0);
#endif
    return allPages;
}

} // namespace sorvane
