#pragma once

#include "download/RunEngine.h"
#include "net/HttpLoop.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sorvane {

class LaneProgress;
class SiteLayout;

// Several engines over one list of rows, each a fiber of one loop on the
// calling thread, their requests sharing the loop's connections (HTTP/2
// streams where the server speaks it); every row is taken by the first engine
// that reaches it, so the rows finish in completion order. One lane a
// connection: the lanes beyond the loop's connections to a host are made only
// once the first answer came over HTTP/2, as streams of its connections. Each row keeps every guard of a single run.
// Rows that name one archive (one local file, however the entry spells it) are
// never fetched at once: the lane that reaches the second waits until the first
// has ended, then asks the server as usual and so finds its copy current. A run
// ending error on one lane (the retry after a 302) lets no lane take a new row.
// Each lane's row and bytes go to the progress sink under the lane's number
// (0 to lanes - 1), never to the host's one-row progress calls.
class ParallelRun {
public:
    ParallelRun(const SiteLayout& site, RunHost& host, LaneProgress& progress, int lanes, const RetryPolicy& retry);
    ~ParallelRun();
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    // All lanes, merged into one result.
    RunResult run();
    // Stops every lane, ending every transfer at once; safe from any thread.
    void stop();
    // Every lane's engine: whether a failed retry after a 302 ends the run (see RunEngine).
    void setRetryFailureEndsRun(bool endsRun);
    // Every lane's engine: whether its rows begin with a HEAD (see RunEngine).
    void setHeadFirst(bool headFirst);

private:
    class Lane;

    // Waits while another lane has the archive at path; false when the run
    // stopped meanwhile, else the archive is the caller's until releaseArchive.
    bool takeArchive(const std::string& path);
    void releaseArchive(const std::string& path);
    // No lane takes another row or waits for an archive; the rows under way go on to their end.
    void endClaims();
    void addLane();
    // A lane's fiber: its engine's walk over the rows.
    void walk(std::size_t lane, std::vector<RunResult>& results);
    // The fiber that adds the lanes beyond one a connection, over HTTP/2 only.
    void widenOverHttp2(int rows, std::vector<RunResult>& results);

    const SiteLayout& site_;
    RunHost& host_;
    LaneProgress& progress_;
    std::unique_ptr<HttpLoop> loop_; // made before the lanes, destroyed before them
    int lanesWanted_;
    RetryPolicy retry_;
    bool retryFailureEndsRun_ = true;
    bool headFirst_ = true;
    std::mutex lanesMutex_; // lanes_ grows during a run while stop() may walk it
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::unique_ptr<std::atomic<bool>[]> claimed_;
    std::unique_ptr<std::atomic<bool>[]> ended_; // the row came to its end, not stopped on its way
    std::atomic<int> processed_ {0};
    std::atomic<int> stopRow_ {-1}; // the failed row whose answer stopped the run, -1 for none
    std::atomic<bool> stopping_ {false};
    int connectionLanesWalking_ = 0; // lanes of their own connection whose walk has not ended
    std::set<std::string> archivesInFlight_; // native paths, one per lane at most; the loop's thread
    HttpLoop::Signal archiveReleased_;
};

} // namespace sorvane
