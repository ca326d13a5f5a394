/*
 * Runs a small HTTP/1.1 server on a loopback port with plain sockets and poll. One thread accepts
 * connections and starts a thread for each; that thread reads a request, records it, looks up the
 * scripted answer and plays it, until the answer or the client ends the connection. Routes,
 * recorded requests and the set of open sockets are shared under one mutex, which is not held
 * while an answer is sent. An eventfd that becomes readable at shutdown is part of every poll, so
 * the destructor can wake the threads and join them.
 */
#include "support/ScriptedServer.h"

#include "core/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace sorvane::test {

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since tolower is undefined for negative char values.
bool iequals(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool hasHeader(const ScriptedServer::Answer& a, const std::string& name)
{
    return std::any_of(a.headers.begin(), a.headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// Chunk sizes are sent in hexadecimal without a prefix: 16384 becomes "4000".
std::string toHex(std::size_t n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

} // namespace

struct ScriptedServer::Impl {
    struct Route {
        std::vector<Answer> answers;
        std::size_t next = 0;
    };

    UniqueFd listenFd;
    UniqueFd stopFd; // eventfd, readable once the server shuts down
    std::uint16_t port = 0;

    // Guards routes, requests, connections, openFds and stopping; mutable so that the const
    // getters can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable requestArrived;
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<Request> requests;
    int connections = 0;
    std::set<int> openFds; // connection sockets; closed only by their own thread, under mutex
    bool stopping = false;

    std::thread acceptThread;
    std::vector<std::thread> connectionThreads;

    void acceptLoop();
    void serve(int fd, int number);

    // Waits until fd is readable (or hung up); false when the server stops or on timeout.
    bool waitReadable(int fd, int timeoutMs) const
    {
        // The stop event is checked first, so a stopping server reads no more even when data is
        // waiting. POLLRDHUP also wakes the wait when the peer has closed its sending side; recv
        // then returns 0 once the earlier data is read. A timeoutMs of -1 waits without limit.
        pollfd p[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stopFd.get(), POLLIN, 0}};
        for (;;) {
            int r = ::poll(p, 2, timeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            if (p[1].revents)
                return false;
            return true;
        }
    }

    // Sleeps, returning early (false) when the server stops.
    bool pause(int ms) const
    {
        pollfd p{stopFd.get(), POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, ms);
        } while (r < 0 && errno == EINTR);
        // Only a timeout gives 0 and means the full pause has passed; a readable stopFd gives 1.
        return r == 0;
    }

    // send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a write to a closed connection into an error instead of a SIGPIPE, which would end the
    // test program.
    bool sendAll(int fd, const char* data, std::size_t size) const
    {
        while (size > 0) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool sendAll(int fd, const std::string& s) const { return sendAll(fd, s.data(), s.size()); }

    // Looks for the exact method first, then for "*". The answer is returned as a copy, so the
    // lock is free while it is played and a test may replace the routes meanwhile.
    Answer answerFor(const std::string& method, const std::string& target)
    {
        std::lock_guard lock(mutex);
        auto it = routes.find({method, target});
        if (it == routes.end())
            it = routes.find({"*", target});
        // An empty sequence counts as unrouted, which also keeps size() - 1 below from wrapping
        // around.
        if (it == routes.end() || it->second.answers.empty()) {
            Answer answer;
            answer.status = "404 Not Found";
            answer.headers = {{"Content-Type", "text/html"}};
            answer.body = "<html><body>not found</body></html>";
            return answer;
        }
        Route& route = it->second;
        // With two answers, next runs 0, 1, 2, 2 and the index 0, 1, 1, 1, so the last answer
        // repeats.
        Answer answer = route.answers[std::min(route.next, route.answers.size() - 1)];
        if (route.next < route.answers.size())
            ++route.next;
        return answer;
    }

    // Plays one answer; false when the connection must end afterwards.
    bool play(int fd, const Answer& a, bool head);
    bool sendRaw(int fd, const Answer& a);
    // Holds the connection until the peer closes it or the server stops.
    void hold(int fd) const
    {
        char buf[4096];
        // What the peer sends meanwhile is read and dropped, so it is not recorded as a request.
        while (waitReadable(fd, -1)) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;
        }
    }
};

// Binds to port 0, for which the kernel picks a free port, and reads the number back with
// getsockname. The accept thread starts last, when both descriptors and the port are in place; a
// failing socket, bind or listen throws before there is a thread to join.
ScriptedServer::ScriptedServer() : d(std::make_unique<Impl>())
{
    d->stopFd.reset(::eventfd(0, EFD_CLOEXEC));
    d->listenFd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (d->stopFd.get() < 0 || d->listenFd.get() < 0)
        throw std::runtime_error(std::string("ScriptedServer: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(d->listenFd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(d->listenFd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(d->listenFd.get(), 64) != 0)
        throw std::runtime_error(std::string("ScriptedServer: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(d->listenFd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    d->port = ntohs(addr.sin_port);
    d->acceptThread = std::thread([this] { d->acceptLoop(); });
}

// The order matters. The flag is set under the mutex first, so the accept thread registers no
// further connections. Shutting down the open sockets ends sends that block on a slow peer, and
// the stop event ends the polls. The accept thread is joined before connectionThreads is walked,
// because it is the one that appends to that vector.
ScriptedServer::~ScriptedServer()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        for (int fd : d->openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The eventfd is never read, so this one write keeps it readable for all threads.
    std::uint64_t one = 1;
    (void)!::write(d->stopFd.get(), &one, sizeof one);
    d->acceptThread.join();
    // No new connection threads appear once the accept thread has ended.
    for (auto& t : d->connectionThreads)
        t.join();
}

void ScriptedServer::Impl::acceptLoop()
{
    for (;;) {
        pollfd p[2] = {{listenFd.get(), POLLIN, 0}, {stopFd.get(), POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || p[1].revents)
            return;
        int fd = ::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A connection may be accepted just after the destructor went through openFds. Checking
        // the flag under the same mutex closes it here, since nothing would shut it down later.
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        int one = 1; // answers go out in several writes; no Nagle delay between them
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Raised before use, so the first connection is 1; clearRequests() does not reset it.
        int number = ++connections;
        openFds.insert(fd);
        connectionThreads.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

// Handles the requests of one connection in turn. Bytes read beyond the current request stay in
// buffer, so pipelined requests are not lost.
void ScriptedServer::Impl::serve(int fd, int number)
{
    std::string buffer;
    char chunk[8192];
    bool keep = true;
    // Taken from the previous answer and applied to the request after it, so it cannot affect the
    // first request on a connection.
    Answer::NextRequest pendingNext = Answer::NextRequest::Answer;
    while (keep) {
        // Read one request head.
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!waitReadable(fd, -1)) {
                keep = false;
                break;
            }
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                keep = false;
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        if (!keep)
            break;
        Request req;
        req.raw = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);
        req.connection = number;
        // "GET /a HTTP/1.1" gives the method "GET" and the target "/a". Without a second space in
        // the line the target runs to the line's end; without any space both stay empty.
        std::size_t sp1 = req.raw.find(' ');
        std::size_t lineEnd = req.raw.find("\r\n");
        std::size_t sp2 = req.raw.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
        if (sp1 != std::string::npos && sp1 < lineEnd) {
            req.method = req.raw.substr(0, sp1);
            std::size_t tEnd = (sp2 != std::string::npos && sp2 < lineEnd) ? sp2 : lineEnd;
            req.target = req.raw.substr(sp1 + 1, tEnd - sp1 - 1);
        }
        // A request body (none is expected) is skipped by its Content-Length.
        std::size_t bodyLength = 0;
        bool clientClose = false;
        // Starts after the request line; e == pos is the empty line that ends the head.
        for (std::size_t pos = lineEnd + 2; pos < req.raw.size();) {
            std::size_t e = req.raw.find("\r\n", pos);
            if (e == std::string::npos || e == pos)
                break;
            std::string line = req.raw.substr(pos, e - pos);
            pos = e + 2;
            std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            if (iequals(name, "Content-Length"))
                bodyLength = std::strtoull(value.c_str(), nullptr, 10);
            else if (iequals(name, "Connection") && iequals(value, "close"))
                clientClose = true;
        }
        // Part of the body may have come with the head, so only the rest is awaited. The erase
        // below takes no more than the body and leaves the start of a following request.
        while (buffer.size() < bodyLength) {
            if (!waitReadable(fd, -1))
                break;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.erase(0, std::min(bodyLength, buffer.size()));

        {
            // Recorded before the answer goes out, and also when the request is then dropped or
            // reset. So waitForRequests() may return before the client has its answer.
            std::lock_guard lock(mutex);
            requests.push_back(req);
        }
        requestArrived.notify_all();

        // Drop leaves the loop and takes the graceful close at the end. Reset closes here, because
        // the linger setting acts at close() and must not be preceded by the FIN sent there.
        if (pendingNext != Answer::NextRequest::Answer) {
            if (pendingNext == Answer::NextRequest::Reset) {
                const linger abortive {1, 0}; // close() sends RST
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                std::lock_guard lock(mutex);
                openFds.erase(fd);
                ::close(fd);
                return;
            }
            break;
        }
        Answer answer = answerFor(req.method, req.target);
        if (answer.honourIfModifiedSince) {
            const auto lastModified = std::find_if(answer.headers.begin(), answer.headers.end(),
                                                   [](const auto& h) { return iequals(h.first, "Last-Modified"); });
            // Field names in any case: a proxy in front may pass on HTTP/2's lower-case ones.
            std::string folded = req.raw;
            std::transform(folded.begin(), folded.end(), folded.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // The leading line break matches the field only at the start of a line. Lower-casing
            // keeps the length, so an offset in folded also holds in raw, where the date is
            // compared as sent. The line break after the date rules out a longer value that merely
            // begins with it.
            const std::string field = "\r\nif-modified-since: ";
            const std::size_t at = folded.find(field);
            if (lastModified != answer.headers.end() && at != std::string::npos
                && req.raw.compare(at + field.size(), lastModified->second.size() + 2, lastModified->second + "\r\n") == 0)
                answer = status("304 Not Modified", {{"Last-Modified", lastModified->second}});
        }
        pendingNext = answer.nextRequest;
        // play comes first in the condition, so the answer is sent even when the client asked to
        // close.
        keep = play(fd, answer, req.method == "HEAD") && !clientClose;
    }

    // Close gracefully: send FIN, let the peer read what is left, then close.
    ::shutdown(fd, SHUT_WR);
    {
        // Closing a socket with unread input can make the kernel send RST, which may cost the peer
        // the end of the answer. So input is drained until the peer closes, for about two seconds
        // at most, or until the server stops.
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            // The cast drops fractions of a millisecond; the added 1 keeps a short remainder from
            // becoming a zero timeout.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!waitReadable(fd, static_cast<int>(left.count()) + 1))
                break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break;
        }
    }
    std::lock_guard lock(mutex);
    // Removal and close share one lock, so closeConnections() and the destructor cannot shut down
    // a number the system has since given to another descriptor.
    openFds.erase(fd);
    ::close(fd);
}

bool ScriptedServer::Impl::sendRaw(int fd, const Answer& a)
{
    if (a.delayMsPerBlock <= 0)
        return sendAll(fd, a.raw);
    // Both ends are clamped to the size of raw, and to is never below from. With 100 bytes,
    // trickleFrom 20, no trickleTo and blockSize 30, the first 20 bytes go at once, then 20 to 50,
    // 50 to 80 and 80 to 100 with a pause between them.
    const std::size_t from = std::min(a.trickleFrom, a.raw.size());
    const std::size_t to = std::max(from, std::min(a.trickleTo, a.raw.size()));
    if (!sendAll(fd, a.raw.substr(0, from)))
        return false;
    // At least 1, since a block size of 0 would never advance the loop.
    const std::size_t block = std::max<std::size_t>(1, a.blockSize);
    for (std::size_t pos = from; pos < to; pos += block) {
        if (pos > from && !pause(a.delayMsPerBlock))
            return false;
        if (!sendAll(fd, a.raw.substr(pos, std::min(block, to - pos))))
            return false;
    }
    return sendAll(fd, a.raw.substr(to));
}

// Returns true only when the connection may carry another request. hold takes precedence over a
// plain raw answer, and raw over the answer built from the status, headers and body.
bool ScriptedServer::Impl::play(int fd, const Answer& a, bool head)
{
    if (a.hold) {
        if (sendRaw(fd, a))
            hold(fd);
        return false;
    }
    if (!a.raw.empty())
        return sendRaw(fd, a) && !a.closeAfter;

    std::string headText = "HTTP/1.1 " + a.status + "\r\n";
    for (const auto& [name, value] : a.headers)
        headText += name + ": " + value + "\r\n";
    // The length is that of the whole body even when cutAfter or stallAfter sends less, so the
    // client can tell that bytes are lacking. A Content-Length among the answer's own headers goes
    // out unchanged.
    if (a.mode == BodyMode::ContentLength && !a.omitContentLength && !hasHeader(a, "Content-Length"))
        headText += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    if (a.mode == BodyMode::Chunked && !hasHeader(a, "Transfer-Encoding"))
        headText += "Transfer-Encoding: chunked\r\n";
    if (a.closeAfter && !hasHeader(a, "Connection"))
        headText += "Connection: close\r\n";
    headText += "\r\n";
    if (!sendAll(fd, headText))
        return false;
    // HEAD gets the headers the body would have, its length included, but no body.
    if (head)
        return !a.closeAfter;

    // An unset cutAfter or stallAfter is npos, the largest value, and does not lower the minimum.
    // A body of 100 bytes with cutAfter 40 gives a limit of 40.
    const std::size_t limit = std::min({a.body.size(), a.cutAfter, a.stallAfter});
    const std::size_t block = std::max<std::size_t>(1, a.blockSize);
    for (std::size_t pos = 0; pos < limit;) {
        if (pos > 0 && a.delayMsPerBlock > 0 && !pause(a.delayMsPerBlock))
            return false;
        std::size_t n = std::min(block, limit - pos);
        std::string out;
        if (a.mode == BodyMode::Chunked)
            out = toHex(n) + "\r\n" + a.body.substr(pos, n) + "\r\n";
        else
            out = a.body.substr(pos, n);
        if (!sendAll(fd, out))
            return false;
        pos += n;
    }
    // When both limits are set the smaller one decides, and a tie stalls. A stallAfter at or past
    // the body's end has no effect.
    if (a.stallAfter != std::string::npos && a.stallAfter <= a.cutAfter && a.stallAfter < a.body.size()) {
        hold(fd);
        return false;
    }
    // Leaves before the closing zero-size chunk, so a cut chunked body has no end mark.
    if (a.cutAfter != std::string::npos && a.cutAfter < a.body.size())
        return false;
    if (a.mode == BodyMode::Chunked && !sendAll(fd, "0\r\n\r\n"))
        return false;
    // Here closing the connection is what marks the end of the body.
    if (a.mode == BodyMode::UntilClose)
        return false;
    return !a.closeAfter;
}

std::uint16_t ScriptedServer::port() const { return d->port; }

std::string ScriptedServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(d->port) + "/"; }

void ScriptedServer::route(const std::string& method, const std::string& target, Answer answer)
{
    routeSequence(method, target, {std::move(answer)});
}

// Replaces an earlier route for the same method and target and starts at the first answer.
void ScriptedServer::routeSequence(const std::string& method, const std::string& target, std::vector<Answer> answers)
{
    std::lock_guard lock(d->mutex);
    d->routes[{method, target}] = Impl::Route{std::move(answers), 0};
}

void ScriptedServer::clearRoutes()
{
    std::lock_guard lock(d->mutex);
    d->routes.clear();
}

std::vector<ScriptedServer::Request> ScriptedServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

std::size_t ScriptedServer::requestCount() const
{
    std::lock_guard lock(d->mutex);
    return d->requests.size();
}

void ScriptedServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

// Counts the requests kept since the last clearRequests(). The wait releases the mutex, so
// connection threads can record meanwhile.
bool ScriptedServer::waitForRequests(std::size_t n, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->requestArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return d->requests.size() >= n; });
}

// Only shuts the sockets down; each connection's own thread then sees the end of its stream and
// closes the descriptor.
void ScriptedServer::closeConnections()
{
    std::lock_guard lock(d->mutex);
    for (int fd : d->openFds)
        ::shutdown(fd, SHUT_RDWR);
}

int ScriptedServer::connectionCount() const
{
    std::lock_guard lock(d->mutex);
    return d->connections;
}

// An empty contentType or lastModified leaves that header out.
ScriptedServer::Answer ScriptedServer::ok(std::string body, std::string contentType, std::string lastModified)
{
    Answer answer;
    answer.body = std::move(body);
    if (!contentType.empty())
        answer.headers.emplace_back("Content-Type", std::move(contentType));
    if (!lastModified.empty())
        answer.headers.emplace_back("Last-Modified", std::move(lastModified));
    return answer;
}

ScriptedServer::Answer ScriptedServer::status(std::string statusLine, std::vector<std::pair<std::string, std::string>> headers)
{
    Answer answer;
    answer.status = std::move(statusLine);
    answer.headers = std::move(headers);
    return answer;
}

} // namespace sorvane::test
