#include "cli/ConsoleHost.h"

#include "cli/CommandWords.h"
#include "cli/ConsoleOutput.h"
#include "cli/JsonReport.h"
#include "cli/LiveLine.h"
#include "core/Text.h"
#include "download/RunLog.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

namespace sorvane {

namespace {

constexpr std::chrono::milliseconds ProgressInterval {250};
// The speed is of the bytes over the last few seconds: it follows the run without jumping at every tick.
constexpr std::chrono::seconds SpeedWindow {3};
// Without a size from the terminal or COLUMNS.
constexpr int FallbackColumns = 80;

// No control character of a line reaches the terminal: a link's cannot break
// the line, forge another, or send the terminal a command.
void writeLine(std::FILE* to, const QString& line)
{
    ConsoleOutput::write(to, Text::escapeControls(line) + QLatin1Char('\n'));
}

} // namespace

ConsoleHost::Terminal ConsoleHost::terminalOfStandardError()
{
    if (::isatty(STDERR_FILENO) != 1)
        return Terminal::None;
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0)
        return Terminal::Plain;
    return Terminal::Ansi;
}

ConsoleHost::ConsoleHost(QStringList rows, QString saveFolder, bool stopOnError, bool quiet, RowFormat format,
                         int lanes)
    : rows_(std::move(rows)),
      saveFolder_(std::move(saveFolder)),
      stopOnError_(stopOnError),
      quiet_(quiet),
      format_(format),
      terminal_(quiet ? Terminal::None : terminalOfStandardError()),
      laneCount_(std::max(lanes, 1)),
      lanes_(std::make_unique<LaneSlot[]>(static_cast<std::size_t>(laneCount_)))
{
    if (terminal_ != Terminal::None)
        ticker_ = std::thread([this] { tick(); });
}

ConsoleHost::~ConsoleHost()
{
    {
        std::lock_guard lock(outputMutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable())
        ticker_.join();
    std::lock_guard lock(outputMutex_);
    clearProgressLine();
}

void ConsoleHost::laneRowStarted(int lane, int row)
{
    LaneSlot& slot = lanes_[static_cast<std::size_t>(lane)];
    slot.received = 0;
    slot.announced = -1;
    slot.row = row;
}

void ConsoleHost::laneBodyBegins(int lane, std::int64_t announcedSize)
{
    lanes_[static_cast<std::size_t>(lane)].announced = announcedSize;
}

void ConsoleHost::laneBytes(int lane, std::int64_t received)
{
    // One thread at a time reports a lane. A body begun again from its start
    // counts afresh; one resumed where it was cut counts only what is new.
    LaneSlot& slot = lanes_[static_cast<std::size_t>(lane)];
    const std::int64_t before = slot.received.exchange(received);
    slot.counted += received >= before ? received - before : received;
}

void ConsoleHost::showFileProgress(int done, int total)
{
    done_ = done;
    total_ = total;
}

AfterFailure ConsoleHost::askAfterFailure(const RowOutcome&)
{
    return stopOnError_ ? AfterFailure::Stop : AfterFailure::GoOn;
}

void ConsoleHost::rowFinished(const RowOutcome& finished)
{
    RowOutcome outcome = finished;
    outcome.reason = CommandWords::reason(finished.reason); // the command's language, everywhere it goes
    for (int i = 0; i < laneCount_; ++i) {
        int row = outcome.row;
        lanes_[static_cast<std::size_t>(i)].row.compare_exchange_strong(row, -1);
    }
    const QStringList retries = RunLog::retryLinesFor(outcome);
    for (const QString& retry : retries)
        log_.append(retry);
    const QString line = RunLog::lineFor(outcome);
    log_.append(line);
    std::lock_guard lock(outputMutex_);
    clearProgressLine();
    // Tries go to the error stream: standard output keeps one line per row for scripts.
    if (!quiet_) {
        for (const QString& retry : retries)
            writeLine(stderr, retry);
    }
    if (format_ == RowFormat::Json) {
        ConsoleOutput::write(stdout, JsonReport::row(outcome, JsonReport::Mode::Run));
        return;
    }
    if (quiet_ && outcome.result != RowResult::Failed)
        return;
    writeLine(stdout, line);
}

int ConsoleHost::columns() const
{
    winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && fromEnvironment > 0 ? fromEnvironment : FallbackColumns;
}

void ConsoleHost::drawProgressLine(const QString& line, int limit)
{
    const int width = LiveLine::displayWidth(line);
    shownWidth_ = std::min(shownWidth_, limit); // the terminal may have narrowed since
    QByteArray bytes = "\r" + line.toUtf8();
    if (terminal_ == Terminal::Ansi)
        bytes += "\033[K";
    else if (width < shownWidth_)
        bytes += QByteArray(shownWidth_ - width, ' '); // what is left of a longer line
    ConsoleOutput::write(stderr, bytes);
    shownWidth_ = terminal_ == Terminal::Ansi ? width : std::max(width, shownWidth_);
}

void ConsoleHost::clearProgressLine()
{
    if (shownWidth_ == 0)
        return;
    if (terminal_ == Terminal::Ansi)
        ConsoleOutput::write(stderr, QByteArray("\r\033[K"));
    else
        ConsoleOutput::write(stderr, "\r" + QByteArray(std::min(shownWidth_, columns() - 1), ' ') + "\r");
    shownWidth_ = 0;
}

void ConsoleHost::tick()
{
    // The run's start is the first sample: the first drawing already has a speed.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples = {
        {std::chrono::steady_clock::now(), 0}};
    std::unique_lock lock(outputMutex_);
    while (!finishing_) {
        wake_.wait_for(lock, ProgressInterval, [this] { return finishing_; });
        if (finishing_)
            break;
        LiveLine::State state;
        state.done = done_;
        state.total = total_;
        for (int i = 0; i < laneCount_; ++i) {
            const LaneSlot& slot = lanes_[static_cast<std::size_t>(i)];
            state.runBytes += slot.counted;
            const int row = slot.row;
            if (row >= 0 && row < rows_.size())
                state.rows.push_back({rows_.at(row), slot.received, slot.announced});
        }
        const auto now = std::chrono::steady_clock::now();
        samples.emplace_back(now, state.runBytes);
        while (samples.size() > 2 && now - samples.front().first > SpeedWindow)
            samples.pop_front();
        const double seconds = std::chrono::duration<double>(now - samples.front().first).count();
        if (seconds > 0)
            state.bytesPerSecond = static_cast<double>(state.runBytes - samples.front().second) / seconds;
        if (state.rows.empty()) {
            clearProgressLine(); // between rows: nothing under way
            continue;
        }
        // One column is left free: a line that fills the last one wraps on some terminals.
        const int limit = columns() - 1;
        const QString line = LiveLine::compose(state, limit);
        if (line.isEmpty())
            clearProgressLine();
        else
            drawProgressLine(line, limit);
    }
}

} // namespace sorvane
