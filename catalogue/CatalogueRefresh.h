#pragma once

#include "net/HttpAnswer.h"
#include "net/HttpRequest.h"
#include "net/RetryPolicy.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace sorvane {

class HttpClient;
class JobRunner;
class SiteLayout;

// Why a page could not be read, as codes a front end words in its own language.
struct PageFailure {
    bool unreadable = false; // read, but not within the parser's bounds
    HttpFailure::Kind httpKind = HttpFailure::Kind::Transport; // else: how its request failed
    int httpStatus = -1;
    QString message; // the library's or the parser's own text
    bool cut = false; // read only up to where it nests too deep: the rows before that are kept
};

// What a catalogue refresh reports to its front end.
struct RefreshSink {
    std::function<void(const QString& entry)> addRow;
    // Called after every link of a page and after every page, so a window
    // stays responsive while long pages are read (each page is parsed in its
    // job, off the front end's thread).
    std::function<void()> keepResponsive;
    // Body progress of each page as it arrives, on the thread of the page's job (may be empty).
    std::function<void(std::int64_t length)> bodyBegin;
    std::function<void(std::int64_t received)> bodyProgress;
    // Each page requested, as it was read or failed (may be empty); a page
    // that cannot be read within the parser's bounds fails with that reason.
    std::function<void(const QString& url)> pageRead;
    std::function<void(const QString& url, const QString& reason)> pageFailed;
    // The same, with the failure's codes (may be empty).
    std::function<void(const QString& url, const PageFailure& failure)> pageFailedWith;
};

// Reads the four index pages in their order (and the sample pages the misc
// index page links), appending the rows of each page and then the fixed
// entries. Page requests run through jobs, follow redirects as asked and are
// tried again as the policy says when they fail for a passing reason.
// Returns whether every page was read; a failed page only counts against that.
bool refreshCatalogue(HttpClient& client, const SiteLayout& site, JobRunner& jobs, const RefreshSink& sink,
                      HttpRequest::Redirects redirects = HttpRequest::Redirects::Refuse,
                      const RetryPolicy& retry = RetryPolicy::byDefault());

} // namespace sorvane
