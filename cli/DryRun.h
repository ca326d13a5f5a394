#pragma once

#include "download/RunHost.h"
#include "net/RetryPolicy.h"

#include <QSet>
#include <QString>

namespace sorvane {

class HttpClient;
class SiteLayout;

// What a run would do with one row, found with HEAD requests only: the
// run's own HEAD (with the retry after a 302) and its up-to-date rule against
// the local copy. Nothing is written, no folder is made, no GET is sent.
// A row's outcome has the result Fetched where the run would fetch it (its
// bytes left 0, serverSize the announced size), UpToDate where its copy is
// current, Failed where the run's row would fail before any GET.
class DryRun {
public:
    DryRun(HttpClient& client, const SiteLayout& site, const RetryPolicy& retry, QString saveFolder);

    RowOutcome probe(int row, const QString& entry);

private:
    HttpClient& client_;
    const SiteLayout& site_;
    RetryPolicy retry_;
    QString saveFolder_;
    QSet<QString> headRefusedBy_; // scheme://host:port of the servers that refused a HEAD: asked no more, as in a run
};

} // namespace sorvane
