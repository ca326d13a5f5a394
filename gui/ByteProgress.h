#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <cstdint>

class QProgressBar;

namespace sorvane {

// The byte bar of the current body: its 64-bit count on the bar's int range, and its speed and time left.
//
// Threads: begin() and show() may be called from any thread (the engine's
// worker calls them while a body arrives); they hand the count over to the
// bar's thread. setMaximum() and setPosition() run on the bar's thread only.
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

private:
    void showSpeed(std::int64_t position);

    QProgressBar& bar_;
    QElapsedTimer bodyTimer_;
    std::int64_t maximum_ = 100;
    int shift_ = 0; // the count is shifted right by this much to fit the bar's range
    // The latest count from the worker, and whether an update is on its way to the bar's thread.
    std::atomic<std::int64_t> pendingBytes_ {0};
    std::atomic<bool> bytesPosted_ {false};
};

} // namespace sorvane
