#include "net/HttpLoop.h"

#include "core/Fiber.h"
#include "net/CurlGlobal.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace sorvane {

HttpLoop::HttpLoop()
{
    CurlGlobal::ensure();
    multi_ = curl_multi_init();
    if (!multi_)
        throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, ConnectionsPerHost);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, ConnectionsPerHost);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, StreamsPerConnection);
}

HttpLoop::~HttpLoop()
{
    {
        std::lock_guard lock(asideMutex_);
        asideEnding_ = true;
    }
    asideWake_.notify_all();
    for (std::thread& thread : asideThreads_)
        thread.join();
    curl_multi_cleanup(multi_);
}

int HttpLoop::asideThreads()
{
    // Two at least, so that one slow file system call does not hold up the next;
    // at most four: beyond that the loop's own thread is the limit.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 2, 4);
}

void HttpLoop::runAside(const std::function<void()>& job)
{
    Task* task = current_;
    if (!task) {
        job();
        return;
    }
    AsideJob aside;
    aside.job = &job;
    {
        std::lock_guard lock(asideMutex_);
        if (asideThreads_.empty()) {
            for (int i = 0; i < asideThreads(); ++i)
                asideThreads_.emplace_back([this] { runJobsAside(); });
        }
        asideQueue_.push_back(&aside);
    }
    asideWake_.notify_one();
    while (!aside.done.load(std::memory_order_acquire))
        suspend(*task, nullptr, Clock::now() + LongestSleep, nullptr, &aside.done);
    if (aside.error)
        std::rethrow_exception(aside.error);
}

void HttpLoop::runJobsAside()
{
    for (;;) {
        AsideJob* aside = nullptr;
        {
            std::unique_lock lock(asideMutex_);
            asideWake_.wait(lock, [this] { return asideEnding_ || !asideQueue_.empty(); });
            if (asideQueue_.empty())
                return; // ending, and nothing left to do
            aside = asideQueue_.front();
            asideQueue_.pop_front();
        }
        try {
            (*aside->job)();
        } catch (...) {
            aside->error = std::current_exception();
        }
        aside->done.store(true, std::memory_order_release);
        curl_multi_wakeup(multi_);
    }
}

void HttpLoop::spawn(std::function<void()> body)
{
    auto task = std::make_unique<Task>();
    task->fiber = std::make_unique<Fiber>(std::move(body));
    spawned_.push_back(std::move(task));
}

bool HttpLoop::inFiber() const
{
    return current_ != nullptr;
}

CURLMcode HttpLoop::add(CURL* easy)
{
    ended_.erase(easy);
    return curl_multi_add_handle(multi_, easy);
}

void HttpLoop::remove(CURL* easy)
{
    curl_multi_remove_handle(multi_, easy);
    ended_.erase(easy);
}

std::optional<CURLcode> HttpLoop::result(CURL* easy) const
{
    const auto found = ended_.find(easy);
    if (found == ended_.end())
        return std::nullopt;
    return found->second;
}

void HttpLoop::wait(CURL* easy, Clock::time_point until, const Signal* signal)
{
    if (!current_)
        throw std::logic_error("HttpLoop::wait outside its fibers");
    suspend(*current_, easy, until, signal, nullptr);
}

void HttpLoop::suspend(Task& task, CURL* easy, Clock::time_point until, const Signal* signal,
                       const std::atomic<bool>* asideDone)
{
    task.waiting = true;
    task.easy = easy;
    task.until = until;
    task.generation = generation_.load();
    task.signal = signal;
    task.signalSeen = signal ? signal->raised : 0;
    task.asideDone = asideDone;
    Fiber::yield();
    task.waiting = false;
    task.easy = nullptr;
    task.signal = nullptr;
    task.asideDone = nullptr;
}

void HttpLoop::wakeAll()
{
    ++generation_;
    curl_multi_wakeup(multi_);
}

bool HttpLoop::ready(const Task& task, Clock::time_point now, std::uint64_t generation) const
{
    if (!task.waiting)
        return true; // not begun yet
    return now >= task.until || task.generation != generation || (task.easy && ended_.count(task.easy) != 0)
        || (task.signal && task.signal->raised != task.signalSeen)
        || (task.asideDone && task.asideDone->load(std::memory_order_acquire));
}

void HttpLoop::noteAnswerProtocol(bool http2)
{
    if (multiplexing_ != Multiplexing::Unknown)
        return;
    multiplexing_ = http2 ? Multiplexing::Yes : Multiplexing::No;
    wakeAll(); // whoever waits to know it
}

void HttpLoop::readEnded()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        ended_[message->easy_handle] = message->data.result;
    }
}

void HttpLoop::run()
{
    for (;;) {
        std::move(spawned_.begin(), spawned_.end(), std::back_inserter(tasks_));
        spawned_.clear();
        if (tasks_.empty())
            break;

        int running = 0;
        const CURLMcode performed = curl_multi_perform(multi_, &running);
        if (performed != CURLM_OK && !error_)
            error_ = std::make_exception_ptr(
                std::runtime_error(std::string("curl_multi_perform: ") + curl_multi_strerror(performed)));
        readEnded();

        // Every fiber whose wait is over takes its next step.
        const Clock::time_point now = Clock::now();
        const std::uint64_t generation = generation_.load();
        bool resumed = false;
        for (const auto& task : tasks_) {
            if (!ready(*task, now, generation))
                continue;
            current_ = task.get();
            try {
                task->fiber->resume();
            } catch (...) {
                if (!error_)
                    error_ = std::current_exception();
            }
            current_ = nullptr;
            resumed = true;
        }
        tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(),
                                    [](const std::unique_ptr<Task>& task) { return task->fiber->finished(); }),
                     tasks_.end());
        if (resumed || !spawned_.empty())
            continue; // what they asked for is started at once

        Clock::time_point next = now + LongestSleep;
        for (const auto& task : tasks_)
            next = std::min(next, task->until);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        if (ms > 0)
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(ms), nullptr);
    }
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
}

} // namespace sorvane
