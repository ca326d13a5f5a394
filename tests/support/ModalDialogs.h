#pragma once

#include "support/QtPrinters.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace sorvane::test {

// What a modal dialog showed when the test answered it.
struct SeenDialog {
    QString objectName;
    QString title;
    QString text;
    QString informativeText;
    QStringList buttons;
    QString defaultButton;
    int x = 0;
    int y = 0;
};

// Answers the modal dialogs the window opens while the test drives it: each
// answer is given the dialog (the active modal widget) once it is shown, in order.
// Dialogs beyond the scripted answers are closed with their escape/reject action
// and recorded as unexpected.
class ModalDialogs {
public:
    using Answer = std::function<void(QWidget* dialog)>;

    ModalDialogs();
    ~ModalDialogs();

    void expect(Answer answer);
    const std::vector<SeenDialog>& seen() const;
    int unexpected() const;

    // Common answers.
    static Answer pressButton(const QString& text); // a message box button by its text
    static Answer pressEnter();                     // the default button
    static Answer accept();
    static Answer reject();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Runs the event loop until pred() holds or timeoutMs passes.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

} // namespace sorvane::test
