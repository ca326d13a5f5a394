#pragma once

#include "cli/LaneProgress.h"
#include "download/RunHost.h"
#include "download/RunLog.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvane {

// The download run's host on a terminal: every row of the catalogue is taken,
// a failed row is answered from the command line, each finished row is one
// line (or one JSON object) on standard output, and a live progress line goes
// to standard error when that is a terminal. The live line has one slot per
// lane: a row's bytes stay with its row however many lanes run.
class ConsoleHost final : public RunHost, public LaneProgress {
public:
    enum class RowFormat { Lines, Json };
    // What standard error is: no live line, one drawn with carriage returns
    // and spaces only (TERM=dumb or unset), or one that also clears with ESC [K.
    enum class Terminal { None, Plain, Ansi };

    ConsoleHost(QStringList rows, QString saveFolder, bool stopOnError, bool quiet, RowFormat format, int lanes);
    ~ConsoleHost() override;
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    // What standard error is, as this process sees it.
    static Terminal terminalOfStandardError();

    int rowCount() override { return static_cast<int>(rows_.size()); }
    bool rowChecked(int) override { return true; }
    QString rowText(int row) override { return rows_.at(row); }
    QString saveFolderText() override { return saveFolder_; }
    // The engine of a one-lane run reports through these as lane 0.
    void selectRow(int row) override { laneRowStarted(0, row); }
    void showStatus(const RunStatus&) override {}
    void showFileProgress(int done, int total) override;
    void beginBytes(std::int64_t announcedSize) override { laneBodyBegins(0, announcedSize); }
    void showBytes(std::int64_t received) override { laneBytes(0, received); }
    AfterFailure askAfterFailure(const RowOutcome& failed) override;
    void rowFinished(const RowOutcome& outcome) override;

    void laneRowStarted(int lane, int row) override;
    void laneBodyBegins(int lane, std::int64_t announcedSize) override;
    void laneBytes(int lane, std::int64_t received) override;

private:
    struct LaneSlot {
        std::atomic<int> row {-1}; // -1: no row under way
        std::atomic<std::int64_t> received {0};
        std::atomic<std::int64_t> announced {-1};
        std::atomic<std::int64_t> counted {0}; // every body byte the lane has had this run
    };

    void tick();
    void drawProgressLine(const QString& line, int limit);
    void clearProgressLine();
    int columns() const;

    QStringList rows_;
    QString saveFolder_;
    bool stopOnError_;
    bool quiet_;
    RowFormat format_;
    Terminal terminal_;
    RunLog log_;

    int laneCount_;
    std::unique_ptr<LaneSlot[]> lanes_;
    std::atomic<int> done_ {0};
    std::atomic<int> total_ {0};
    std::mutex outputMutex_;
    std::condition_variable wake_;
    bool finishing_ = false;
    int shownWidth_ = 0; // columns of the live line on the screen, 0 when none
    std::thread ticker_;
};

} // namespace sorvane
