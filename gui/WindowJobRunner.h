#pragma once

#include "core/JobRunner.h"
#include "download/ThreadComponent.h"

#include <QObject>

#include <vector>

class QEventLoop;

// Runs each job on the worker thread while the window thread waits in an
// event loop of its own, so the window repaints and its handlers (Cancel,
// closing, check marks) run during every request. A job started from a
// handler that runs inside such a wait begins once the job in flight is done.
class WindowJobRunner final : public sorvane::JobRunner {
public:
    WindowJobRunner();
    ~WindowJobRunner() override;

    void run(const std::function<void()>& job) override;
    bool busy() const { return busy_; }

private:
    void waitForCompletion();

    sorvane::ThreadComponent worker_;
    QObject wakeTarget_; // lives on the window thread; completions are posted to it
    std::vector<QEventLoop*> waits_;
    bool busy_ = false;
};
