#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>

class QProgressBar;

namespace sorvane {

// The byte bar of the current body: its 64-bit count on the bar's int range, and its speed and time left.
//
// Threads: begin() and show() may be called from any thread (the engine's
// worker calls them while a body arrives); they hand the count over to the
// bar's thread. The other methods run on the bar's thread only.
//
// While deferred (a run that paints once a frame), the worker's begin and
// counts are only stored; showPending(), each frame, puts the latest on the
// bar. Otherwise each is posted to the bar's thread (at most one count at a
// time).
class ByteProgress : public QObject {
    Q_OBJECT
public:
    // Lives as the bar's child, so nothing posted to it outlives the bar.
    explicit ByteProgress(QProgressBar& bar);

    void begin(std::int64_t announcedSize); // any thread
    void show(std::int64_t received);       // any thread

    // A negative maximum (size unknown) shows a busy bar until a position of 0 resets it.
    void setMaximum(std::int64_t maximum);
    void setPosition(std::int64_t position);
    // The body has ended (its row finished, the run stopped): its speed and
    // time left go until the next body begins. Window thread only.
    void endBody();

    // Ending the deferral shows what waits.
    void setDeferred(bool deferred);
    void showPending();

private:
    using Clock = std::chrono::steady_clock;

    void applyPosition(std::int64_t position);
    void showSpeed(std::int64_t position);

    QProgressBar& bar_;
    Clock::time_point bodyStart_ {};
    bool bodyStarted_ = false;
    std::int64_t maximum_ = 100;
    int shift_ = 0; // the count is shifted right by this much to fit the bar's range
    // The latest count from the worker, and whether an update is on its way to the bar's thread.
    std::atomic<std::int64_t> pendingBytes_ {0};
    std::atomic<bool> bytesPosted_ {false};
    // While deferred: the bodies begun (the worker counts them), the last one's size and start.
    std::atomic<bool> deferred_ {false};
    std::atomic<std::uint64_t> bodiesBegun_ {0};
    std::atomic<std::int64_t> pendingMaximum_ {0};
    std::atomic<Clock::rep> pendingStart_ {0};
    std::uint64_t bodiesShown_ = 0;
};

} // namespace sorvane
