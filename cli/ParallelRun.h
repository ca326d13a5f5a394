#pragma once

#include "download/RunEngine.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvane {

class SiteLayout;

// Several engines over one list of rows, each on a thread and a connection of
// its own; every row is taken by the first engine that reaches it, so the rows
// finish in completion order. Each row keeps every guard of a single run.
class ParallelRun {
public:
    ParallelRun(const SiteLayout& site, RunHost& host, int lanes, const RetryPolicy& retry);
    ~ParallelRun();
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    // All lanes, merged into one result.
    RunResult run();
    // Stops every lane; safe from any thread.
    void stop();

private:
    class Lane;

    const SiteLayout& site_;
    RunHost& host_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::unique_ptr<std::atomic<bool>[]> claimed_;
    std::atomic<int> processed_ {0};
    std::atomic<bool> stopping_ {false};
    std::mutex hostMutex_;
};

} // namespace sorvane
