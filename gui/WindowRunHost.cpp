#include "gui/WindowRunHost.h"

#include "gui/ByteProgress.h"
#include "gui/CatalogueModel.h"
#include "gui/CheckListBox.h"
#include "gui/FramePacer.h"
#include "gui/RunDialogs.h"
#include "gui/RunWording.h"
#include "gui/StatusStrip.h"

#include <QScopeGuard>
#include <QWidget>

namespace sorvane {

WindowRunHost::WindowRunHost(QWidget& window, CheckListBox& list, StatusStrip& strip, FramePacer& pacer,
                             std::function<QString()> saveFolderText)
    : QObject(&window),
      window_(window),
      list_(list),
      strip_(strip),
      pacer_(pacer),
      saveFolderText_(std::move(saveFolderText))
{
    connect(&pacer_, &FramePacer::pacingChanged, &list_, &CheckListBox::setScrollDeferred);
    // While pacing, the byte bar takes the worker's counts once a frame instead of one posted event each.
    connect(&pacer_, &FramePacer::pacingChanged, this, [this](bool pacing) { strip_.bytes().setDeferred(pacing); });
    connect(&pacer_, &FramePacer::frameDue, this, [this] {
        showRunOnFrame();
        strip_.bytes().showPending();
        list_.scrollToSelectedRow();
    });
}

void WindowRunHost::runBegins(const QString& siteBaseUrl, const QString& saveFolder)
{
    askNoMore_ = false; // every run asks again
    list_.clearRowMarks();
    pacer_.begin();
    log_.append(RunLog::startLine(QStringLiteral("sorvane"), QStringLiteral(SORVANE_VERSION), siteBaseUrl, saveFolder));
}

void WindowRunHost::runEnds(const RunResult& result)
{
    // The end line's status as the command would have it: 0 every row done, 1 not.
    const bool everyRow = !result.error && !result.cancelled && result.failed == 0;
    log_.append(RunLog::endLine(everyRow ? 0 : 1, result, result.error.value_or(QString())));
    log_.flush();
    pacer_.end();
    // A stopped body's speed is no longer true.
    strip_.bytes().endBody();
}

void WindowRunHost::setStatusText(const QString& text)
{
    statusTold_ = text;
    if (strip_.setStatusText(text))
        emit statusTextChanged(text);
}

int WindowRunHost::rowCount()
{
    return list_.rows().rowCount();
}

bool WindowRunHost::rowChecked(int row)
{
    return list_.rows().isChecked(row);
}

QString WindowRunHost::rowText(int row)
{
    return list_.rows().text(row);
}

QString WindowRunHost::saveFolderText()
{
    return saveFolderText_();
}

void WindowRunHost::selectRow(int row)
{
    if (!pacer_.isPacing()) {
        list_.selectRow(row);
        return;
    }
    pending_.selectedRow = row;
}

void WindowRunHost::showStatus(const RunStatus& status)
{
    const QString text = RunWording::runStatusText(status);
    if (!pacer_.isPacing()) {
        setStatusText(text);
        return;
    }
    // Told at once, in order; the line takes it with the list.
    if (text == statusTold_)
        return;
    statusTold_ = text;
    pending_.status = text;
    emit statusTextChanged(text);
}

void WindowRunHost::showFileProgress(int done, int total)
{
    if (!pacer_.isPacing()) {
        strip_.showFiles(done, total);
        return;
    }
    pending_.files = {done, total};
}

void WindowRunHost::beginBytes(std::int64_t announcedSize)
{
    strip_.bytes().begin(announcedSize);
}

void WindowRunHost::showBytes(std::int64_t received)
{
    strip_.bytes().show(received);
}

AfterFailure WindowRunHost::askAfterFailure(const RowOutcome& failed)
{
    // After "以降のエラーは確認しない" the rest of the run goes on without asking.
    if (askNoMore_)
        return AfterFailure::GoOn;
    // The window behind the question shows what happened up to it, and no
    // speed of a body that has ended.
    pacer_.end();
    strip_.bytes().endBody();
    const auto framesAgain = qScopeGuard([this] { pacer_.begin(); });
    const RunDialogs::FailureAnswer answer = RunDialogs::askAfterFailure(window_, failed);
    askNoMore_ = answer.askNoMore;
    return answer.afterFailure;
}

void WindowRunHost::rowFinished(const RowOutcome& outcome)
{
    for (const QString& retry : RunLog::retryLinesFor(outcome))
        log_.append(retry);
    log_.append(RunLog::lineFor(outcome));
    strip_.bytes().endBody();
    pending_.finished.push_back(outcome);
    if (!pacer_.isPacing())
        showRunOnFrame();
}

// While a row's job runs: the status line, the files bar and the marks take
// what the run reported since. Nothing is painted here; the next frame paints.
// Whatever looks at the controls (a handler, a timer, the painting) runs in the
// event loop, after this.
void WindowRunHost::showRunWhileFetching()
{
    if (pending_.status)
        strip_.setStatusText(*std::exchange(pending_.status, std::nullopt));
    if (pending_.files) {
        const auto [done, total] = *std::exchange(pending_.files, std::nullopt);
        strip_.showFiles(done, total);
    }
    for (const RowOutcome& outcome : std::exchange(pending_.finished, {}))
        list_.rows().setOutcome(outcome.row, outcomeMarks_.forResult(outcome.result), outcome);
    // The list lays out every row again at each change it is told of: while
    // pacing, it is told of the marks once a frame.
    if (!pacer_.isPacing())
        list_.rows().tellMarks();
}

// Each frame, and when the pacing ends (the failure question, the run's end):
// the selection too, the latest only. Selecting a row costs more than the
// fetch of an up-to-date row on a near server, and grows with the catalogue.
void WindowRunHost::showRunOnFrame()
{
    showRunWhileFetching();
    list_.rows().tellMarks();
    if (pending_.selectedRow >= 0)
        list_.selectRow(std::exchange(pending_.selectedRow, -1));
}

} // namespace sorvane
