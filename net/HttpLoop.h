#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

namespace sorvane {

class Fiber;

// One event loop for many transfers at once: one libcurl multi handle, whose
// connections every transfer on it shares (HTTP/2 streams on one connection
// where the server speaks it), and the fibers that wait on it. Each fiber is
// a piece of sequential work (a row of a run) that yields in wait() until its
// transfer has ended, a time has come or wakeAll() was called; waits between
// tries are times of the loop, so no thread sleeps.
//
// At most ConnectionsPerHost connections to one host; over HTTP/2 as many
// streams on each as the server allows, up to StreamsPerConnection (nginx's
// own limit: the command's 128 rows fit on one connection). Transfers beyond
// them wait in libcurl for a free connection or stream.
//
// Work that is not the network's (files made, named and dated) may be run
// aside, on a few threads of the loop's own, while the fiber that asked
// waits and the others go on.
//
// Threads: run() and everything a fiber calls run on the thread that called
// run(), but the jobs run aside; wakeAll() may be called from any thread.
class HttpLoop {
public:
    static constexpr long ConnectionsPerHost = 8;
    static constexpr long StreamsPerConnection = 128;
    // The longest a wait may last unasked: fibers look at their own limits at least this often.
    static constexpr std::chrono::milliseconds LongestSleep {1000};

    using Clock = std::chrono::steady_clock;

    // Something fibers wait for (an archive let go): raising it wakes only
    // those that wait for it. The loop's thread only.
    struct Signal {
        std::uint64_t raised = 0;
        void raise() { ++raised; }
    };

    // Whether the site's answers come over HTTP/2, as the first answer showed.
    enum class Multiplexing { Unknown, Yes, No };

    HttpLoop();
    ~HttpLoop();
    HttpLoop(const HttpLoop&) = delete;
    HttpLoop& operator=(const HttpLoop&) = delete;

    // A fiber that run() starts. Before run() or from a fiber of this loop.
    void spawn(std::function<void()> body);
    // Runs the fibers and their transfers until every fiber has ended. The
    // first exception that left a fiber is thrown once all have ended.
    void run();
    // Every waiting fiber looks again at what it waits for. Any thread.
    void wakeAll();

    // Within a fiber of this loop.
    bool inFiber() const;
    // A transfer set up on easy joins the loop; its result is there once it has ended.
    CURLMcode add(CURL* easy);
    void remove(CURL* easy);
    std::optional<CURLcode> result(CURL* easy) const;
    // Yields until easy's transfer has ended (none: not asked), until has
    // come, signal was raised, or wakeAll() was called; then the caller looks again.
    void wait(CURL* easy, Clock::time_point until, const Signal* signal = nullptr);

    // Runs job on one of the loop's threads for it while this fiber waits;
    // what job throws is thrown here. Outside the loop's fibers, job runs in
    // place. job must not touch what other fibers use.
    void runAside(const std::function<void()>& job);
    // Threads that run jobs aside: the loop's own thread keeps the network.
    static int asideThreads();

    Multiplexing multiplexing() const { return multiplexing_; }
    // Bytes arrived for one of the loop's transfers; the last time they did.
    // A transfer that waits for a connection or a stream of the others counts
    // its time to connect from then: it waits for them, not for the server to answer it.
    void noteProgress(Clock::time_point at) { lastProgress_ = at; }
    Clock::time_point lastProgress() const { return lastProgress_; }
    // The first answer's status line has come, over HTTP/2 or not: known
    // before its body, which may take long. From a transfer's callback.
    void noteAnswerProtocol(bool http2);
    CURLM* handle() const { return multi_; }

private:
    struct Task {
        std::unique_ptr<Fiber> fiber;
        bool waiting = false;
        CURL* easy = nullptr;
        Clock::time_point until;
        std::uint64_t generation = 0; // wakeAll()s seen when the wait began
        const Signal* signal = nullptr;
        std::uint64_t signalSeen = 0;
        const std::atomic<bool>* asideDone = nullptr; // a job run aside has ended
    };
    struct AsideJob {
        const std::function<void()>* job = nullptr;
        std::exception_ptr error;
        std::atomic<bool> done {false};
    };

    bool ready(const Task& task, Clock::time_point now, std::uint64_t generation) const;
    // The fiber of task yields until one of the things named has come (see wait()).
    void suspend(Task& task, CURL* easy, Clock::time_point until, const Signal* signal,
                 const std::atomic<bool>* asideDone);
    void readEnded();
    void runJobsAside();

    CURLM* multi_ = nullptr;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::vector<std::unique_ptr<Task>> spawned_; // waiting to join tasks_
    Task* current_ = nullptr;
    std::unordered_map<CURL*, CURLcode> ended_;
    std::atomic<std::uint64_t> generation_ {0};
    Multiplexing multiplexing_ = Multiplexing::Unknown;
    Clock::time_point lastProgress_;
    std::exception_ptr error_;

    std::mutex asideMutex_;
    std::condition_variable asideWake_;
    std::deque<AsideJob*> asideQueue_;
    bool asideEnding_ = false;
    std::vector<std::thread> asideThreads_; // started with the first job
};

} // namespace sorvane
