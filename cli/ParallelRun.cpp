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
// and a "stop" answer stops every lane.
class ParallelRun::Lane final : public RunHost {
    // The shared host is asked by one lane at a time.
    template <typename F>
    auto locked(F&& f) -> decltype(f())
    {
        std::lock_guard lock(owner_.hostMutex_);
        return f();
    }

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
        if (!mayTakeRows())
            return false;
        if (owner_.stopping_ || owner_.claimed_[row].exchange(true))
            return false;
        const std::string archive =
            locked([&] { return archivePathOf(owner_.host_.saveFolderText(), owner_.host_.rowText(row)); });
        if (!owner_.takeArchive(archive))
            return false;
        archive_ = archive;
        return true;
    }
    QString rowText(int row) override { return locked([&] { return owner_.host_.rowText(row); }); }
    QString saveFolderText() override { return locked([&] { return owner_.host_.saveFolderText(); }); }
    void selectRow(int row) override { owner_.progress_.laneRowStarted(index_, row); }
    void showStatus(const RunStatus&) override {}
    void showFileProgress(int, int total) override
    {
        locked([&] { owner_.host_.showFileProgress(owner_.processed_, total); });
    }
    void beginBytes(std::int64_t announcedSize) override { owner_.progress_.laneBodyBegins(index_, announcedSize); }
    void showBytes(std::int64_t received) override { owner_.progress_.laneBytes(index_, received); }
    AfterFailure askAfterFailure(const RowOutcome& failed) override
    {
        const AfterFailure answer = locked([&] { return owner_.host_.askAfterFailure(failed); });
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
        locked([&] { owner_.host_.rowFinished(outcome); });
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
    // One row a connection, as many connections to the host as the loop
    // allows; the lanes beyond them take rows only as streams of HTTP/2
    // connections, once the first answer has shown that the server speaks it.
    // (Rows queued for a busy HTTP/1.1 connection would count the wait as
    // their time to connect.)
    bool mayTakeRows()
    {
        if (index_ < HttpLoop::ConnectionsPerHost)
            return true;
        HttpLoop& loop = *owner_.loop_;
        while (loop.multiplexing() == HttpLoop::Multiplexing::Unknown && !owner_.stopping_
               && owner_.connectionLanesWalking_ > 0)
            loop.wait(nullptr, HttpLoop::Clock::now() + HttpLoop::LongestSleep);
        return loop.multiplexing() == HttpLoop::Multiplexing::Yes;
    }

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
    : site_(site), host_(host), progress_(progress), loop_(std::make_unique<HttpLoop>())
{
    for (int i = 0; i < lanes; ++i)
        lanes_.push_back(std::make_unique<Lane>(*this, i, retry));
}

ParallelRun::~ParallelRun()
{
    // The connections close first: each calls back into the lane's client that opened it.
    loop_.reset();
}

void ParallelRun::setRetryFailureEndsRun(bool endsRun)
{
    for (const auto& lane : lanes_)
        lane->engine().setRetryFailureEndsRun(endsRun);
}

void ParallelRun::setHeadFirst(bool headFirst)
{
    for (const auto& lane : lanes_)
        lane->engine().setHeadFirst(headFirst);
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
    std::vector<RunResult> results(lanes_.size());
    connectionLanesWalking_ = std::min<int>(static_cast<int>(lanes_.size()), HttpLoop::ConnectionsPerHost);
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        lanes_[i]->setRows(rows);
        loop_->spawn([this, i, &results] {
            results[i] = lanes_[i]->engine().run();
            lanes_[i]->releaseArchive();
            // An error that ends a run ends all of it: the other lanes finish the row they are on.
            if (results[i].error)
                endClaims();
            if (static_cast<long>(i) < HttpLoop::ConnectionsPerHost && --connectionLanesWalking_ == 0)
                loop_->wakeAll(); // the lanes waiting to know the protocol need not wait longer
        });
    }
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
