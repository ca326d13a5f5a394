#pragma once

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace sorvane {

// The steps a program drives the real window through, in-process, with its
// dialogs answered from code (the summary and error boxes with their button,
// the failure question with "go on", each counted): the benchmark's driver.
struct WindowSteps {
    QString site;
    QString saveFolder;
    // In order: "list" (onListClicked), "download" (onDownloadClicked) and
    // "subset" (Uncheck all, then every checkEvery-th row checked, as clicks would).
    QStringList steps;
    int checkEvery = 1000;
    // During the first download, Cancel once the byte bar passes this fraction of the body.
    std::optional<double> cancelAt;
    // Around each step: start a new peak of resident memory (false when that
    // cannot be done), and read it after.
    std::function<bool()> startPeak;
    std::function<long long()> peakKib;
};

// Runs the steps; each step's object gives its time from the handler call to
// the summary (a List that reads every page opens none: to its return), its
// rows or summary, the questions asked, its peak resident size, the heap and
// the resident size (anonymous and file-backed) after it, and the longest the
// window thread went without serving its events during it. ok turns false
// when a step did not end as a clean run does.
QJsonObject driveWindow(const WindowSteps& steps, bool& ok);

// The application object a program that drives the window needs.
std::unique_ptr<QCoreApplication> windowApplication(int& argc, char** argv);

} // namespace sorvane
