#include "cli/ConsoleHost.h"

#include "core/Text.h"
#include "download/RunLog.h"

#include <unistd.h>

namespace sorvane {

namespace {

constexpr std::chrono::milliseconds ProgressInterval {250};

// No control character of a line reaches the terminal: a link's cannot break
// the line, forge another, or send the terminal a command.
void writeLine(std::FILE* to, const QString& line)
{
    const QByteArray bytes = text::escapeControls(line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}

QString humanBytes(double bytes)
{
    static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return QString::number(bytes, 'f', unit == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(Units[unit]);
}

} // namespace

ConsoleHost::ConsoleHost(QStringList rows, QString saveFolder, bool stopOnError, bool quiet)
    : rows_(std::move(rows)),
      saveFolder_(std::move(saveFolder)),
      stopOnError_(stopOnError),
      quiet_(quiet),
      liveProgress_(!quiet && ::isatty(STDERR_FILENO) == 1)
{
    if (liveProgress_)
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

void ConsoleHost::selectRow(int row)
{
    currentRow_ = row;
    received_ = 0;
    announced_ = -1;
}

void ConsoleHost::showFileProgress(int done, int total)
{
    done_ = done;
    total_ = total;
}

void ConsoleHost::beginBytes(std::int64_t announcedSize)
{
    announced_ = announcedSize;
}

void ConsoleHost::showBytes(std::int64_t received)
{
    received_ = received;
}

AfterFailure ConsoleHost::askAfterFailure(const RowOutcome&)
{
    return stopOnError_ ? AfterFailure::Stop : AfterFailure::GoOn;
}

void ConsoleHost::rowFinished(const RowOutcome& outcome)
{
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
    if (quiet_ && outcome.result != RowResult::Failed)
        return;
    writeLine(stdout, line);
}

void ConsoleHost::clearProgressLine()
{
    if (!progressShown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progressShown_ = false;
}

void ConsoleHost::tick()
{
    int shownRow = -2;
    std::int64_t startBytes = 0;
    auto startTime = std::chrono::steady_clock::now();
    std::unique_lock lock(outputMutex_);
    while (!finishing_) {
        wake_.wait_for(lock, ProgressInterval, [this] { return finishing_; });
        if (finishing_)
            break;
        const int row = currentRow_;
        if (row < 0)
            continue;
        const std::int64_t received = received_;
        const auto now = std::chrono::steady_clock::now();
        if (row != shownRow) {
            shownRow = row;
            startBytes = received;
            startTime = now;
        }
        const double seconds = std::chrono::duration<double>(now - startTime).count();
        const double speed = seconds > 0 ? static_cast<double>(received - startBytes) / seconds : 0;
        // Put together, not by arg(): the entry is shown as it is, its controls escaped.
        QString line = QLatin1Char('[') + QString::number(done_ + 1) + QLatin1Char('/') + QString::number(total_)
            + QStringLiteral("] ") + text::escapeControls(rows_.value(row)) + QStringLiteral("  ")
            + humanBytes(static_cast<double>(received));
        if (announced_ >= 0)
            line += QStringLiteral(" of ") + humanBytes(static_cast<double>(announced_));
        line += QStringLiteral("  ") + humanBytes(speed) + QStringLiteral("/s");
        const QByteArray bytes = line.toUtf8();
        std::fputs("\r\033[K", stderr);
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
        progressShown_ = true;
    }
}

} // namespace sorvane
