#pragma once

#include "download/RunHost.h"
#include "download/RunLog.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace sorvane {

// The download run's host on a terminal: every row of the catalogue is taken,
// a failed row is answered from the command line, each finished row is one
// line on standard output, and a live progress line goes to standard error
// when that is a terminal.
class ConsoleHost final : public RunHost {
public:
    ConsoleHost(QStringList rows, QString saveFolder, bool stopOnError, bool quiet);
    ~ConsoleHost() override;
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    int rowCount() override { return static_cast<int>(rows_.size()); }
    bool rowChecked(int) override { return true; }
    QString rowText(int row) override { return rows_.at(row); }
    QString saveFolderText() override { return saveFolder_; }
    void selectRow(int row) override;
    void showStatus(const RunStatus&) override {}
    void showFileProgress(int done, int total) override;
    void beginBytes(std::int64_t announcedSize) override;
    void showBytes(std::int64_t received) override;
    AfterFailure askAfterFailure(const RowOutcome& failed) override;
    void rowFinished(const RowOutcome& outcome) override;

private:
    void tick();
    void clearProgressLine();

    QStringList rows_;
    QString saveFolder_;
    bool stopOnError_;
    bool quiet_;
    bool liveProgress_;
    RunLog log_;

    std::atomic<int> currentRow_ {-1};
    std::atomic<int> done_ {0};
    std::atomic<int> total_ {0};
    std::atomic<std::int64_t> received_ {0};
    std::atomic<std::int64_t> announced_ {-1};
    std::chrono::steady_clock::time_point bodyStart_;
    std::mutex outputMutex_;
    std::condition_variable wake_;
    bool finishing_ = false;
    bool progressShown_ = false;
    std::thread ticker_;
};

} // namespace sorvane
