#include "gui/StatusStrip.h"

#include "gui/ByteProgress.h"
#include "gui/FramePacer.h"
#include "gui/WindowLook.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace sorvane {

namespace {

constexpr int BarLeft = 6;
constexpr int BarWidth = 334; // at the window's designed width
constexpr int BarHeight = 16;
constexpr int FileBarTop = 22;
constexpr int ByteBarTop = 40;

} // namespace

StatusStrip::StatusStrip(QWidget& window, FramePacer& pacer) : QWidget(&window), pacer_(pacer)
{
    setObjectName("Panel1");
    setFocusPolicy(Qt::NoFocus);
    statusLabel_ = new QLabel(QStringLiteral("Label1"), this);
    statusLabel_->setObjectName("Label1");
    statusLabel_->setFont(WindowLook::pixelFont(WindowLook::WindowFontFamily, 13));
    statusLabel_->move(8, 3);
    statusLabel_->setFocusPolicy(Qt::NoFocus);
    byteBar_ = WindowLook::makeProgressBar(this, "ProgressBar2");
    bytes_ = new ByteProgress(*byteBar_);
    fileBar_ = WindowLook::makeProgressBar(this, "ProgressBar1");
}

bool StatusStrip::setStatusText(const QString& text)
{
    if (statusLabel_->text() == text)
        return false;
    statusLabel_->setText(text);
    pacer_.adjustSizeOnFrame(*statusLabel_);
    return true;
}

void StatusStrip::showFiles(int done, int total)
{
    // The range is set before the value because QProgressBar ignores a value outside its range. 7
    // of 5 shows as 5 of 5; 0 of 0 becomes the range 0 to 1 at value 0.
    const int shownMax = std::max(1, total);
    fileBar_->setRange(0, shownMax);
    fileBar_->setValue(total <= 0 ? 0 : std::clamp(done, 0, shownMax));
}

void StatusStrip::clearBars()
{
    fileBar_->setValue(0);
    bytes_->setPosition(0);
}

void StatusStrip::stretchBars(int extraWidth)
{
    // Never negative: an extra width of -400 gives 0, not -66.
    const int width = std::max(0, BarWidth + extraWidth);
    byteBar_->setGeometry(BarLeft, ByteBarTop, width, BarHeight);
    fileBar_->setGeometry(BarLeft, FileBarTop, width, BarHeight);
}

} // namespace sorvane
