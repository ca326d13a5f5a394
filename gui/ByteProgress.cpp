#include "gui/ByteProgress.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QString>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>

namespace sorvane {

namespace {

// Below this the speed is too uncertain to show.
constexpr double MinimumSecondsForSpeed = 0.25;

QString durationText(double seconds)
{
    const qint64 s = std::llround(seconds);
    if (s >= 3600)
        return QCoreApplication::translate("ByteProgress", "%1 時間 %2 分").arg(s / 3600).arg((s % 3600) / 60);
    if (s >= 60)
        return QCoreApplication::translate("ByteProgress", "%1 分 %2 秒").arg(s / 60).arg(s % 60);
    return QCoreApplication::translate("ByteProgress", "%1 秒").arg(s);
}

QString speedText(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return QStringLiteral("%1 MiB/s").arg(bytesPerSecond / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
}

} // namespace

ByteProgress::ByteProgress(QProgressBar& bar) : QObject(&bar), bar_(bar)
{
}

// The bar follows the size the last HEAD recorded; an unknown size shows a
// busy bar, and a size beyond the bar's 32-bit range is scaled down instead of
// making the transfer fail.

void ByteProgress::begin(std::int64_t announcedSize)
{
    if (QThread::currentThread() == thread()) {
        setMaximum(announcedSize);
        return;
    }
    if (deferred_.load(std::memory_order_acquire)) {
        // The new body starts from 0; the count is reset before the body is
        // counted, so a frame never shows the last body's count on this size.
        pendingBytes_.store(0, std::memory_order_relaxed);
        pendingMaximum_.store(announcedSize, std::memory_order_relaxed);
        pendingStart_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        bodiesBegun_.fetch_add(1, std::memory_order_release);
        return;
    }
    QMetaObject::invokeMethod(this, [this, announcedSize] { setMaximum(announcedSize); }, Qt::QueuedConnection);
}

void ByteProgress::show(std::int64_t received)
{
    if (QThread::currentThread() == thread()) {
        setPosition(received);
        return;
    }
    pendingBytes_.store(received, std::memory_order_relaxed);
    if (deferred_.load(std::memory_order_acquire))
        return;
    // From the worker: post at most one update at a time; it shows the latest
    // count when it arrives, so a fast transfer is never slowed by the window.
    if (!bytesPosted_.exchange(true, std::memory_order_acq_rel)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                bytesPosted_.store(false, std::memory_order_release);
                applyPosition(pendingBytes_.load(std::memory_order_relaxed));
            },
            Qt::QueuedConnection);
    }
}

void ByteProgress::setDeferred(bool deferred)
{
    deferred_.store(deferred, std::memory_order_release);
    if (!deferred)
        showPending();
}

void ByteProgress::showPending()
{
    const std::uint64_t begun = bodiesBegun_.load(std::memory_order_acquire);
    if (begun != bodiesShown_) {
        bodiesShown_ = begun;
        setMaximum(pendingMaximum_.load(std::memory_order_relaxed));
        // The speed counts from when the body began, not from this frame.
        bodyStart_ = Clock::time_point(Clock::duration(pendingStart_.load(std::memory_order_relaxed)));
    }
    applyPosition(pendingBytes_.load(std::memory_order_relaxed));
}

void ByteProgress::setMaximum(std::int64_t maximum)
{
    bodyStart_ = Clock::now();
    bodyStarted_ = true;
    maximum_ = maximum;
    shift_ = 0;
    if (maximum < 0) {
        bar_.setRange(0, 0); // size unknown: busy indicator
        return;
    }
    while ((maximum >> shift_) > INT_MAX)
        ++shift_;
    const int shownMax = static_cast<int>(maximum >> shift_);
    bar_.setRange(0, std::max(1, shownMax));
    if (shownMax == 0)
        bar_.setValue(0);
}

void ByteProgress::setPosition(std::int64_t position)
{
    // Set from this thread: a frame that shows what waits shows this too.
    pendingBytes_.store(position, std::memory_order_relaxed);
    applyPosition(position);
}

void ByteProgress::endBody()
{
    bodyStarted_ = false;
    bar_.setTextVisible(false);
}

void ByteProgress::applyPosition(std::int64_t position)
{
    if (maximum_ < 0) {
        // A reset by the run or the List command ends the busy indicator.
        if (position == 0)
            setMaximum(0);
        return;
    }
    if (maximum_ == 0) {
        bar_.setValue(0);
        return;
    }
    const std::int64_t scaled = std::clamp<std::int64_t>(position >> shift_, 0, bar_.maximum());
    bar_.setValue(static_cast<int>(scaled));
    showSpeed(position);
}

// While a body arrives the bar tells its speed and the time left.
void ByteProgress::showSpeed(std::int64_t position)
{
    const double seconds = bodyStarted_ ? std::chrono::duration<double>(Clock::now() - bodyStart_).count() : 0;
    if (position <= 0 || seconds < MinimumSecondsForSpeed) {
        bar_.setTextVisible(false);
        return;
    }
    const double speed = static_cast<double>(position) / seconds;
    QString text = speedText(speed);
    if (maximum_ > position && speed > 0)
        text += QCoreApplication::translate("ByteProgress", "  残り %1")
                    .arg(durationText(static_cast<double>(maximum_ - position) / speed));
    bar_.setFormat(text);
    bar_.setTextVisible(true);
}

} // namespace sorvane
