#include "cli/ParallelRun.h"

#include "catalogue/SiteLayout.h"
#include "core/JobRunner.h"
#include "net/HttpClient.h"

#include <mutex>
#include <thread>

namespace sorvane {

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
    Lane(ParallelRun& owner, const RetryPolicy& retry) : owner_(owner), engine_(client_, owner.site_, *this, jobs_)
    {
        engine_.setRetryPolicy(retry);
    }

    RunEngine& engine() { return engine_; }

    int rowCount() override { return rows_; }
    bool rowChecked(int row) override { return row < rows_; }
    bool claimRow(int row) override { return !owner_.stopping_ && !owner_.claimed_[row].exchange(true); }
    QString rowText(int row) override { return locked([&] { return owner_.host_.rowText(row); }); }
    QString saveFolderText() override { return locked([&] { return owner_.host_.saveFolderText(); }); }
    void selectRow(int row) override { locked([&] { owner_.host_.selectRow(row); }); }
    void showStatus(const RunStatus&) override {}
    void showFileProgress(int, int total) override
    {
        locked([&] { owner_.host_.showFileProgress(owner_.processed_, total); });
    }
    void beginBytes(std::int64_t announcedSize) override { owner_.host_.beginBytes(announcedSize); }
    void showBytes(std::int64_t received) override { owner_.host_.showBytes(received); }
    AfterFailure askAfterFailure(const RowOutcome& failed) override
    {
        const AfterFailure answer = locked([&] { return owner_.host_.askAfterFailure(failed); });
        if (answer == AfterFailure::Stop)
            owner_.stop();
        return answer;
    }
    void rowFinished(const RowOutcome& outcome) override
    {
        if (outcome.result != RowResult::Failed || !engine_.cancelRequested())
            ++owner_.processed_;
        locked([&] { owner_.host_.rowFinished(outcome); });
    }

    void setRows(int rows) { rows_ = rows; }

private:

    ParallelRun& owner_;
    HttpClient client_;
    InlineJobRunner jobs_;
    RunEngine engine_;
    int rows_ = 0;
};

ParallelRun::ParallelRun(const SiteLayout& site, RunHost& host, int lanes, const RetryPolicy& retry)
    : site_(site), host_(host)
{
    for (int i = 0; i < lanes; ++i)
        lanes_.push_back(std::make_unique<Lane>(*this, retry));
}

ParallelRun::~ParallelRun() = default;

RunResult ParallelRun::run()
{
    const int rows = host_.rowCount();
    claimed_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i)
        claimed_[i] = !host_.rowChecked(i);

    std::vector<RunResult> results(lanes_.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        lanes_[i]->setRows(rows);
        threads.emplace_back([this, i, &results] { results[i] = lanes_[i]->engine().run(); });
    }
    for (std::thread& thread : threads)
        thread.join();

    RunResult merged;
    for (const RunResult& r : results) {
        merged.processed += r.processed;
        merged.fetched += r.fetched;
        merged.upToDate += r.upToDate;
        merged.failed += r.failed;
        merged.fetchedBytes += r.fetchedBytes;
        merged.cancelled = merged.cancelled || r.cancelled;
        if (r.error && !merged.error)
            merged.error = r.error;
        if (r.cancelled && merged.currentEntry.isEmpty())
            merged.currentEntry = r.currentEntry;
    }
    for (int i = 0; i < rows; ++i)
        merged.total += host_.rowChecked(i) ? 1 : 0;
    return merged;
}

void ParallelRun::stop()
{
    stopping_ = true;
    for (auto& lane : lanes_)
        lane->engine().stop();
}

} // namespace sorvane
