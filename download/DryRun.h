#pragma once

#include "download/HeadRefusals.h"
#include "download/RunHost.h"
#include "net/RetryPolicy.h"

#include <QString>

#include <set>
#include <string>

namespace sorvane {

class HttpClient;
class SiteLayout;

// What a run would do with one row, found with HEAD requests only and the
// run's own decisions: its entry checks, its HEAD (with the retry after a
// 302), its look at the local copy beneath the save folder, its up-to-date
// rule and its refusals. Nothing is written, no folder is made, no GET is
// sent. A row's outcome has the result Fetched where the run would fetch it
// (its bytes left 0, serverSize the announced size), UpToDate where its copy
// is current (also a second listing of an archive the run would have fetched
// by then), Failed where the run's row would fail before any GET.
class DryRun {
public:
    DryRun(HttpClient& client, const SiteLayout& site, const RetryPolicy& retry, QString saveFolder);

    RowOutcome probe(int row, const QString& entry);

private:
    // The verdict on the local copy once the HEAD has answered.
    void judgeCopy(RowOutcome& outcome, const QString& entry, std::int64_t size,
                   const std::optional<std::chrono::sys_seconds>& date);

    HttpClient& client_;
    const SiteLayout& site_;
    RetryPolicy retry_;
    QString saveFolder_;
    HeadRefusals headRefusals_;            // asked no more, as in a run
    std::set<std::string> wouldFetch_;     // archives (native paths) the run would have fetched by now
};

} // namespace sorvane
