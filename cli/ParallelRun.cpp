#include "cli/ParallelRun.h"

#include "catalogue/SiteLayout.h"
#include "cli/LaneProgress.h"
#include "core/JobRunner.h"
#include "download/LocalFiles.h"
#include "net/HttpClient.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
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
        engine_.setRetryPolicy(retry);
        engine_.setRemovesStaleParts(false); // once for all lanes, in ParallelRun::run()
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
    : site_(site), host_(host), progress_(progress)
{
    for (int i = 0; i < lanes; ++i)
        lanes_.push_back(std::make_unique<Lane>(*this, i, retry));
}

ParallelRun::~ParallelRun() = default;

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

    std::vector<RunResult> results(lanes_.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        lanes_[i]->setRows(rows);
        threads.emplace_back([this, i, &results] {
            results[i] = lanes_[i]->engine().run();
            lanes_[i]->releaseArchive();
            // An error that ends a run ends all of it: the other lanes finish the row they are on.
            if (results[i].error)
                endClaims();
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    RunResult merged;
    for (const RunResult& r : results) {
        merged.add(r);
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
    {
        // Under the lock, so that a lane about to wait for an archive sees it.
        std::lock_guard lock(archivesMutex_);
        stopping_ = true;
    }
    archiveReleased_.notify_all();
}

bool ParallelRun::takeArchive(const std::string& path)
{
    std::unique_lock lock(archivesMutex_);
    archiveReleased_.wait(lock, [&] { return stopping_ || archivesInFlight_.count(path) == 0; });
    if (stopping_)
        return false;
    archivesInFlight_.insert(path);
    return true;
}

void ParallelRun::releaseArchive(const std::string& path)
{
    {
        std::lock_guard lock(archivesMutex_);
        archivesInFlight_.erase(path);
    }
    archiveReleased_.notify_all();
}

} // namespace sorvane
