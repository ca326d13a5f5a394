#include "cli/ParallelRun.h"

#include "catalogue/SiteLayout.h"
#include "cli/LaneProgress.h"
#include "core/JobRunner.h"
#include "download/LocalFiles.h"
#include "net/HttpClient.h"
#include "net/HttpLoop.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvane {

namespace {

// The file a row writes, the same for every spelling of its entry ("\\" or "/", "." or doubled separators).
std::string archivePathOf(const QString& saveFolderText, const QString& entry)
{
    const std::string native = LocalFiles::toNativePath(SiteLayout::localPath(saveFolderText, entry));
    return std::filesystem::path(native).lexically_normal().string();
}

} // namespace

// One engine's view of the shared host: rows are claimed, counts are shared,
// and a "stop" answer stops every lane. The lanes are fibers of the loop's
// thread: the host is asked by one lane at a time without a lock.
class ParallelRun::Lane final : public RunHost {
public:
    Lane(ParallelRun& owner, int index, const RetryPolicy& retry)
        : owner_(owner), index_(index), engine_(client_, owner.site_, *this, jobs_)
    {
        client_.setHttp2OverTls(true); // as the command's own client (main.cpp)
        client_.useLoop(*owner.loop_);
        engine_.setRetryPolicy(retry);
        engine_.setRemovesStaleParts(false); // once for all lanes, in ParallelRun::run()
        engine_.setFlushesAtEnd(false);      // the same
    }

    RunEngine& engine() { return engine_; }

    int rowCount() override { return rows_; }
    bool rowChecked(int row) override { return row < rows_; }
    // A row is this lane's once no other lane has taken it and no other lane is
    // fetching its archive (this waits for that one to end).
    bool claimRow(int row) override
    {
        if (owner_.stopping_ || owner_.claimed_[row].exchange(true))
            return false;
        const std::string archive = archivePathOf(owner_.host_.saveFolderText(), owner_.host_.rowText(row));
        if (!owner_.takeArchive(archive))
            return false;
        archive_ = archive;
        return true;
    }
    QString rowText(int row) override { return owner_.host_.rowText(row); }
    QString saveFolderText() override { return owner_.host_.saveFolderText(); }
    void selectRow(int row) override { owner_.progress_.laneRowStarted(index_, row); }
    void showStatus(const RunStatus&) override {}
    void showFileProgress(int, int total) override
    {
        owner_.host_.showFileProgress(owner_.processed_, total);
    }
    void beginBytes(std::int64_t announcedSize) override { owner_.progress_.laneBodyBegins(index_, announcedSize); }
    void showBytes(std::int64_t received) override { owner_.progress_.laneBytes(index_, received); }
    AfterFailure askAfterFailure(const RowOutcome& failed) override
    {
        const AfterFailure answer = owner_.host_.askAfterFailure(failed);
        if (answer == AfterFailure::Stop) {
            // The row that was answered "stop" is where the run stopped, whatever the other lanes had under way.
            int none = -1;
            owner_.stopRow_.compare_exchange_strong(none, failed.row);
            owner_.stop();
        }
        return answer;
    }
    void rowFinished(const RowOutcome& outcome) override
    {
        if (!outcome.stopped()) {
            ++owner_.processed_;
            owner_.ended_[outcome.row] = true;
        }
        owner_.host_.rowFinished(outcome);
        releaseArchive();
    }

    void setRows(int rows) { rows_ = rows; }

    // Every row that was claimed ends with rowFinished; this also covers a walk that ended otherwise.
    void releaseArchive()
    {
        if (archive_)
            owner_.releaseArchive(*std::exchange(archive_, std::nullopt));
    }

private:

    ParallelRun& owner_;
    int index_;
    HttpClient client_;
    InlineJobRunner jobs_;
    RunEngine engine_;
    int rows_ = 0;
    std::optional<std::string> archive_; // the archive of the row under way
};

ParallelRun::ParallelRun(const SiteLayout& site, RunHost& host, LaneProgress& progress, int lanes,
                         const RetryPolicy& retry)
    : site_(site), host_(host), progress_(progress), loop_(std::make_unique<HttpLoop>()), lanesWanted_(lanes),
      retry_(retry)
{
    lanes_.reserve(static_cast<std::size_t>(lanes));
    for (int i = 0; i < std::min<int>(lanes, HttpLoop::ConnectionsPerHost); ++i)
        addLane();
}

void ParallelRun::addLane()
{
    auto lane = std::make_unique<Lane>(*this, static_cast<int>(lanes_.size()), retry_);
    lane->engine().setRetryFailureEndsRun(retryFailureEndsRun_);
    lane->engine().setHeadFirst(headFirst_);
    std::lock_guard lock(lanesMutex_); // stop() may be walking the lanes
    lanes_.push_back(std::move(lane));
}

ParallelRun::~ParallelRun()
{
    // The connections close first: each calls back into the lane's client that opened it.
    loop_.reset();
}

void ParallelRun::setRetryFailureEndsRun(bool endsRun)
{
    retryFailureEndsRun_ = endsRun;
    for (const auto& lane : lanes_)
        lane->engine().setRetryFailureEndsRun(endsRun);
}

void ParallelRun::setHeadFirst(bool headFirst)
{
    headFirst_ = headFirst;
    for (const auto& lane : lanes_)
        lane->engine().setHeadFirst(headFirst);
}

void ParallelRun::walk(std::size_t lane, std::vector<RunResult>& results)
{
    results[lane] = lanes_[lane]->engine().run();
    lanes_[lane]->releaseArchive();
    // An error that ends a run ends all of it: the other lanes finish the row they are on.
    if (results[lane].error)
        endClaims();
    if (static_cast<long>(lane) < HttpLoop::ConnectionsPerHost && --connectionLanesWalking_ == 0)
        loop_->wakeAll(); // the widening need not wait any longer to know the protocol
}

void ParallelRun::widenOverHttp2(int rows, std::vector<RunResult>& results)
{
    // One row a connection, as many connections to the host as the loop
    // allows; the lanes beyond them are made, and walk the rows, only as
    // streams of HTTP/2 connections, once the first answer has shown that the
    // server speaks it. (Rows queued for a busy HTTP/1.1 connection would
    // count the wait as their time to connect.)
    while (loop_->multiplexing() == HttpLoop::Multiplexing::Unknown && !stopping_ && connectionLanesWalking_ > 0)
        loop_->wait(nullptr, HttpLoop::Clock::now() + HttpLoop::LongestSleep);
    if (loop_->multiplexing() != HttpLoop::Multiplexing::Yes)
        return;
    while (static_cast<int>(lanes_.size()) < lanesWanted_ && !stopping_) {
        addLane();
        const std::size_t lane = lanes_.size() - 1;
        lanes_[lane]->setRows(rows);
        loop_->spawn([this, lane, &results] { walk(lane, results); });
    }
}

RunResult ParallelRun::run()
{
    const int rows = host_.rowCount();
    stopRow_ = -1;
    claimed_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(rows));
    ended_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        claimed_[i] = !host_.rowChecked(i);
        ended_[i] = false;
    }

    // A lane's run must not take another lane's part file for a killed run's:
    // what a killed run left goes once, before any lane writes.
    const QString saveRoot = SiteLayout::saveRoot(host_.saveFolderText());
    for (const QString& folder : SiteLayout::localFolders()) {
        LocalFiles::makeFoldersBeneath(saveRoot, folder);
        LocalFiles::removeStalePartFiles(saveRoot, folder);
    }

    // Every lane is a fiber of one loop: one thread, one multi handle, the
    // connections shared among the lanes.
    std::vector<RunResult> results(static_cast<std::size_t>(lanesWanted_));
    connectionLanesWalking_ = static_cast<int>(lanes_.size());
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        lanes_[i]->setRows(rows);
        loop_->spawn([this, i, &results] { walk(i, results); });
    }
    if (lanesWanted_ > static_cast<int>(lanes_.size()))
        loop_->spawn([this, rows, &results] { widenOverHttp2(rows, results); });
    loop_->run();

    RunResult merged;
    for (const RunResult& r : results)
        merged.add(r);
    // The bodies are on disk before the run says it has finished, as after a single run.
    if (merged.fetched > 0)
        LocalFiles::flushFileSystemOf(saveRoot);
    for (const RunResult& r : results) {
        if (r.error && !merged.error) {
            merged.error = r.error;
            merged.errorCause = r.errorCause;
            merged.currentEntry = r.currentEntry; // where the run was ended
        }
    }
    if (!merged.error && stopRow_ >= 0)
        merged.currentEntry = host_.rowText(stopRow_);
    for (int i = 0; i < rows; ++i)
        merged.total += host_.rowChecked(i) ? 1 : 0;
    // A stopped run stopped at its first row, in the list's order, that did not come to its end.
    for (int i = 0; i < rows && merged.cancelled && !merged.error && merged.currentEntry.isEmpty(); ++i) {
        if (host_.rowChecked(i) && !ended_[i])
            merged.currentEntry = host_.rowText(i);
    }
    for (const RunResult& r : results) {
        if (!merged.error && r.cancelled && merged.currentEntry.isEmpty())
            merged.currentEntry = r.currentEntry;
    }
    return merged;
}

void ParallelRun::stop()
{
    endClaims();
    std::lock_guard lock(lanesMutex_);
    for (auto& lane : lanes_)
        lane->engine().stop();
}

void ParallelRun::endClaims()
{
    stopping_ = true;
    loop_->wakeAll(); // a lane waiting for an archive sees it
}

bool ParallelRun::takeArchive(const std::string& path)
{
    while (!stopping_ && archivesInFlight_.count(path) != 0)
        loop_->wait(nullptr, HttpLoop::Clock::now() + HttpLoop::LongestSleep, &archiveReleased_);
    if (stopping_)
        return false;
    archivesInFlight_.insert(path);
    return true;
}

void ParallelRun::releaseArchive(const std::string& path)
{
    archivesInFlight_.erase(path);
    archiveReleased_.raise();
}

} // namespace sorvane
