#include "app/SorvaneUnit.h"

#include <QProgressBar>
#include <QThread>

#include <climits>

// Byte progress of every body the client reads. The bar follows the size the
// last HEAD recorded; an unknown size shows a busy bar, and a size beyond the
// bar's 32-bit range is scaled down instead of making the transfer fail.

void TForm1::IdHTTP1WorkBegin(std::int64_t AWorkCountMax)
{
    (void)AWorkCountMax; // the bar follows the size the HEAD announced
    const std::int64_t size = FSourceFileSize;
    if (QThread::currentThread() == thread()) {
        ApplyByteMaximum(size);
        return;
    }
    QMetaObject::invokeMethod(this, [this, size] { ApplyByteMaximum(size); }, Qt::QueuedConnection);
}

void TForm1::IdHTTP1Work(std::int64_t AWorkCount)
{
    if (QThread::currentThread() == thread()) {
        ApplyBytePosition(AWorkCount);
        return;
    }
    // From the worker: post at most one update at a time; it shows the latest
    // count when it arrives, so a fast transfer is never slowed by the window.
    pendingWork_.store(AWorkCount, std::memory_order_relaxed);
    if (!workPosted_.exchange(true, std::memory_order_acq_rel)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                workPosted_.store(false, std::memory_order_release);
                ApplyBytePosition(pendingWork_.load(std::memory_order_relaxed));
            },
            Qt::QueuedConnection);
    }
}

void TForm1::ApplyByteMaximum(std::int64_t maximum)
{
    byteMaximum_ = maximum;
    byteShift_ = 0;
    if (maximum < 0) {
        ProgressBar2->setRange(0, 0); // size unknown: busy indicator
        return;
    }
    while ((maximum >> byteShift_) > INT_MAX)
        ++byteShift_;
    const int shownMax = static_cast<int>(maximum >> byteShift_);
    ProgressBar2->setRange(0, std::max(1, shownMax));
    if (shownMax == 0)
        ProgressBar2->setValue(0);
}

void TForm1::ApplyBytePosition(std::int64_t position)
{
    if (byteMaximum_ < 0) {
        // A reset by the run or the List command ends the busy indicator.
        if (position == 0) {
            ApplyByteMaximum(0);
        }
        return;
    }
    if (byteMaximum_ == 0) {
        ProgressBar2->setValue(0);
        return;
    }
    const std::int64_t scaled = std::clamp<std::int64_t>(position >> byteShift_, 0, ProgressBar2->maximum());
    ProgressBar2->setValue(static_cast<int>(scaled));
}
