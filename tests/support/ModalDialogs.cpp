/*
 * Answers modal dialogs while the code under test is blocked in them. A timer keeps firing inside
 * the dialog's own event loop, looks for the active modal widget, records what it shows and hands
 * it to the next queued answer. Answers are used in the order expect() received them, so a test
 * queues them before it opens the dialogs. Dialogs without an answer, or still open long after
 * one, are counted as unexpected and closed.
 */
#include "support/ModalDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace sorvane::test {

struct ModalDialogs::Impl {
    std::deque<Answer> answers;
    std::vector<SeenDialog> seen;
    int unexpected = 0;
    QTimer timer;
    // A QPointer turns null when its widget is destroyed, so a later dialog created at the same
    // address is not taken for the one already handled.
    QPointer<QWidget> lastHandled;
    QElapsedTimer sinceAnswer;
};

namespace {

// A message box, Qt's or the window's own (gui/ReasonMessageBox), shows its
// texts as the properties "text" and "informativeText" and its buttons in a
// QDialogButtonBox; other dialogs are told by title and place alone.
bool isMessageBox(const QWidget* w)
{
    const QMetaObject* meta = w->metaObject();
    return meta->indexOfProperty("text") >= 0 && meta->indexOfProperty("informativeText") >= 0
           && w->findChild<QDialogButtonBox*>() != nullptr;
}

// Empty when the widget has no button box, so callers can loop over the result without a check.
QList<QAbstractButton*> messageBoxButtons(const QWidget* w)
{
    const auto* buttons = w->findChild<QDialogButtonBox*>();
    return buttons ? buttons->buttons() : QList<QAbstractButton*>();
}

SeenDialog describe(QWidget* w)
{
    SeenDialog seen;
    seen.objectName = w->objectName();
    seen.title = w->windowTitle();
    seen.x = w->x();
    seen.y = w->y();
    if (isMessageBox(w)) {
        seen.text = w->property("text").toString();
        seen.informativeText = w->property("informativeText").toString();
        // In the order they stand in the dialog, left to right.
        QList<QAbstractButton*> buttons = messageBoxButtons(w);
        // Global positions are compared because they do not depend on which parent widget a button
        // sits in.
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        for (QAbstractButton* b : buttons) {
            seen.buttons << b->text();
            // The one Return presses.
            auto* push = qobject_cast<QPushButton*>(b);
            if (push && push->isDefault() && seen.defaultButton.isEmpty())
                seen.defaultButton = push->text();
        }
    }
    return seen;
}

// reject() ends a QDialog with its rejected result; any other modal widget can only be closed.
void dismiss(QWidget* w)
{
    if (auto* dialog = qobject_cast<QDialog*>(w))
        dialog->reject();
    else
        w->close();
}

} // namespace

ModalDialogs::ModalDialogs() : d(std::make_unique<Impl>())
{
    d->timer.setInterval(5);
    QObject::connect(&d->timer, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // The same dialog is still active on a later tick: it is neither recorded nor answered
        // twice, only watched until three seconds have passed since it was first seen.
        if (modal == d->lastHandled) {
            // An answer that did not close its dialog must not hang the test.
            if (d->sinceAnswer.elapsed() > 3000) {
                ++d->unexpected;
                dismiss(modal);
            }
            return;
        }
        d->lastHandled = modal;
        d->sinceAnswer.start();
        d->seen.push_back(describe(modal));
        // Without a queued answer the dialog is dismissed at once, so the blocked caller goes on
        // and the test can fail on the count.
        if (d->answers.empty()) {
            ++d->unexpected;
            dismiss(modal);
            return;
        }
        // The answer leaves the queue before it runs, so it may itself call expect() for a dialog
        // that follows.
        Answer answer = std::move(d->answers.front());
        d->answers.pop_front();
        answer(modal);
    });
    d->timer.start();
}

ModalDialogs::~ModalDialogs() = default;

void ModalDialogs::expect(Answer answer) { d->answers.push_back(std::move(answer)); }
const std::vector<SeenDialog>& ModalDialogs::seen() const { return d->seen; }
int ModalDialogs::unexpected() const { return d->unexpected; }

ModalDialogs::Answer ModalDialogs::pressButton(const QString& text)
{
    // The text is captured by value because the answer runs later. It must equal the button's text
    // exactly, including any "&" for a shortcut. When nothing matches, no button is pressed and
    // the dialog stays open until the timer dismisses it.
    return [text](QWidget* w) {
        if (!isMessageBox(w))
            return;
        for (QAbstractButton* b : messageBoxButtons(w)) {
            if (b->text() == text) {
                b->click();
                return;
            }
        }
    };
}

ModalDialogs::Answer ModalDialogs::pressEnter()
{
    // The key goes to the dialog itself, so the test covers which button Return triggers.
    return [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); };
}

ModalDialogs::Answer ModalDialogs::accept()
{
    return [](QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->accept();
    };
}

ModalDialogs::Answer ModalDialogs::reject()
{
    return [](QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
    };
}

// Keeps the event loop running while it waits, so timers, including the one above, still fire. The
// condition is checked before the deadline, so one that already holds succeeds even with a timeout
// of 0.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace sorvane::test
