#include "net/HttpClient.h"

#include "core/FileError.h"
#include "core/Text.h"
#include "net/BodySink.h"
#include "net/CookieStore.h"
#include "net/CurlGlobal.h"
#include "net/HttpDate.h"
#include "net/HttpHeaders.h"
#include "net/HttpLoop.h"
#include "net/HttpStatus.h"
#include "net/HttpTarget.h"
#include "net/HttpText.h"
#include "net/PartialAnswer.h"

#include <QUrl>

#include <curl/curl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace sorvane {

namespace {

// Receive buffer for bulk bodies. On a loopback 1 GiB body 1 MiB was the fastest
// (16 KiB: 0.87 GB/s, 256 KiB: 1.07, 512 KiB: 1.2, 1 MiB: 1.26; 2 MiB no better).
constexpr long ReceiveBufferBytes = 1024L * 1024;
// On a loop every transfer in flight holds one: 128 of 1 MiB were 133 MB of
// heap (resident as far as bodies filled them). 256 KiB reads one bulk body
// at 1.07 GB/s on loopback instead of 1.26.
constexpr long LoopReceiveBufferBytes = 256L * 1024;
// Streams of HTTP/2 come in frames of at most 16 KiB: a larger buffer for
// each of 128 streams only holds memory (128 of 256 KiB: 33 MiB resident).
constexpr long StreamReceiveBufferBytes = 16L * 1024;
// Byte progress goes out at most this often (about 30 times a second).
constexpr std::chrono::milliseconds ProgressInterval{33};
// Longest single wait in the transfer loop; the limits are checked at least this often.
constexpr int MaxPollMs = 1000;
// The statuses of an answer that brings a body: the whole resource, or the rest asked for.
constexpr int OkStatus = HttpStatus::Ok;
constexpr int PartialContentStatus = HttpStatus::PartialContent;

using Clock = std::chrono::steady_clock;
using Kind = HttpFailure::Kind;

// Thrown inside the client only: fetch() turns it into the answer's failure.
class RequestFailure : public std::runtime_error {
public:
    RequestFailure(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
    Kind kind;
};

[[noreturn]] void fail(Kind kind, const std::string& what)
{
    throw RequestFailure(kind, what);
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

HeaderList& append(HeaderList& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        fail(Kind::Transport, "Out of memory");
    (void)list.release();
    list.reset(grown);
    return list;
}

[[noreturn]] void conflictingLengths(std::int64_t first, std::int64_t second)
{
    fail(Kind::Body, "conflicting Content-Length values (" + std::to_string(first) + " and " + std::to_string(second)
                         + ")");
}

// "30 s", "0.3 s".
std::string secondsText(int ms)
{
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return QString::number(ms / 1000.0, 'g', 6).toStdString() + " s";
}

std::string noAnswerWithin(const std::string& authority, int ms)
{
    return "no answer from " + authority + " within " + secondsText(ms);
}

// "64 MiB" for whole MiB, else bytes.
std::string sizeText(std::int64_t bytes)
{
    if (bytes > 0 && bytes % (1 << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// A positive number of milliseconds from the environment, or fallback.
int environmentMs(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    if (!v)
        return fallback;
    const std::int64_t n = HttpHeaders::length(v);
    return n > 0 && n <= 24LL * 3600 * 1000 ? static_cast<int>(n) : fallback;
}

// The minimum speed in bytes a second from SORVANE_HTTP_MIN_SPEED, where 0
// turns the limit off; anything but a whole number leaves fallback.
std::int64_t environmentMinSpeed(std::int64_t fallback)
{
    const char* v = std::getenv(MinSpeedVariable);
    if (!v || !*v)
        return fallback;
    if (std::string_view(v) == "0")
        return 0;
    const std::int64_t n = HttpHeaders::length(v);
    return n > 0 ? n : fallback;
}

} // namespace

struct HttpClient::Impl {
    explicit Impl(HttpClient& owner) : owner(owner) {}
    ~Impl()
    {
        // Their close-socket callbacks still need the members below.
        curl.reset();
        multi.reset();
    }

    HttpClient& owner;
    HttpLimits limits;
    std::string caFile;        // empty: the system's store
    std::string defaultCaInfo; // libcurl's built-in CA file, restored when caFile is cleared
    long httpVersion = CURL_HTTP_VERSION_1_1; // what every easy handle asks for
    CookieStore cookies;
    std::string lastAuthority; // scheme://host:port of the last request
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Shared with hasOpenConnection() and abort() on other threads.
    mutable std::mutex socketMutex;
    std::set<curl_socket_t> sockets; // every socket libcurl holds open; closed only under socketMutex
    bool callRunning = false;
    bool freshConnection = false;   // the next request must not reuse a connection
    std::atomic<bool> cancelled{false}; // abort() during the running call
    std::condition_variable pauseWake;
    bool pauseAborted = false;          // abort() since the last request began: pauses end at once

    // The request in progress and the last answer it received (kept across its redirects).
    const HttpRequest* request = nullptr;
    HttpAnswer answer;

    // The exchange in progress: one request and its answer on one connection,
    // in named parts that each change in their own callbacks.
    struct Exchange {
        // What is asked for, and where the body goes; only this carries over to a redirect's exchange.
        struct Asked {
            HttpUrl target;          // the answer's URL once its status line arrives
            std::string authority;   // host:port, for messages
            bool head = false;
            BodySink* sink = nullptr;
            QByteArray* text = nullptr;
            std::int64_t expected = -1; // length announced before the call
        } asked;
        // The answer whose header lines are being read.
        struct Reading {
            int code = -1;           // status of the answer being read
            std::string statusLine;
            bool interim = false;    // an interim answer (1xx but 101): skipped
            bool headersDone = false; // the final answer's headers are complete
            bool chunked = false;
            std::int64_t announced = -1; // Content-Length of the answer being read
            std::string pendingField;    // the last header line, until the next shows it is not folded on
            bool rejectedInterim = false; // a 101 answer ended the exchange
            std::string notTheResource;   // why a 2xx answer is not the resource (its body is not delivered)
        } reading;
        // The body delivered to the caller, and its progress reports.
        struct Body {
            bool deliver = false;     // body goes to the caller
            bool began = false;       // a byte of some body arrived
            std::optional<std::int64_t> presizedTo; // the sink was sized ahead to this: cut back at the end
            std::int64_t start = 0;   // the sink's position as the body began
            std::int64_t written = 0;
            std::int64_t limit = -1;  // the body fails once it passes this many bytes
            std::int64_t reported = 0; // last count given to onBodyProgress
            bool reportPending = false;
            Clock::time_point lastReport;
            bool handlerFailed = false; // a progress handler threw: no further events
        } body;
        // The body of a redirect answer, read and dropped only so far.
        struct RedirectBody {
            bool awaited = false;     // the body of a redirect answer is awaited
            Clock::time_point deadline; // it must begin by then
            Clock::time_point beganAt;
            std::int64_t bytes = 0;   // read and dropped
            bool dropped = false;     // given up waiting: the connection went with it
        } redirect;
        // The connection and its silences.
        struct Connection {
            bool connected = false;      // the connection is up (new or reused)
            bool connecting = false;     // a connection of its own is being opened
            bool reused = false;         // it was the kept connection of an earlier exchange
            bool answerBegan = false;    // a byte of an answer arrived
            Clock::time_point lastByte;  // start of the present silence
            std::int64_t receivedBytes = 0;     // header lines and bodies received in this exchange
            Clock::time_point speedWindowStart; // the window of the minimum speed, and the count at its start
            std::int64_t speedWindowBytes = 0;
        } connection;
        std::exception_ptr error; // what a callback threw, rethrown once libcurl returns
    } x;

    EasyHandle curl;
    MultiHandle multi;
    // The loop whose connections this client's transfers share, with the other
    // clients on it; none: the client's own multi handle and its one connection.
    HttpLoop* loop = nullptr;

    void setup();
    void newEasyHandle();
    // libcurl takes a handle's buffer size only before its first transfer.
    long receiveBufferBytes() const
    {
        if (!loop)
            return ReceiveBufferBytes;
        return loop->multiplexing() == HttpLoop::Multiplexing::Yes ? StreamReceiveBufferBytes : LoopReceiveBufferBytes;
    }
    bool renewEasyHandle = false; // the next exchange starts with a fresh easy handle
    void shutDownSockets(bool cancelRunningCall);
    void call(const HttpRequest& request, BodySink* sink, QByteArray* text);
    void exchange(const HttpUrl& target, bool head, bool fresh);
    // The dead-connection resend: an exchange whose kept connection turned out
    // dead (keptConnectionDied) is sent once more, on a new connection. The
    // only resend outside the retry loop, since it is no failed try.
    void exchangeOrResend(const HttpUrl& target, bool head, bool fresh);
    bool keptConnectionDied(const RequestFailure& failure) const;
    // Runs the transfer set up on curl to its end; the libcurl result.
    CURLcode perform();
    CURLcode performOnLoop();
    // The limits of the transfer under way: a result that ends it, else how
    // long it may wait before they are looked at again.
    struct LimitCheck {
        std::optional<CURLcode> end;
        long waitMs = MaxPollMs;
    };
    LimitCheck checkLimits(Clock::time_point started);
    void dropSockets();
    // false ends the transfer (a rejected interim answer)
    bool headerLine(std::string_view line);
    // One complete header field ("Name: value"), folds already undone.
    void headerField(std::string_view line);
    // Bytes the kernel received on the connection restart the silence, also
    // those of a header line or chunk extension libcurl has not passed on yet.
    void noteBytesOnSockets(Clock::time_point now);
    void beginBody();
    void body(const char* data, std::size_t size);
    void writeToSink(const char* data, std::size_t size);
    void checkBodyComplete(CURLcode rc) const;
    void reportProgress(bool force);
    [[noreturn]] void failCurl(CURLcode rc) const;

    template <typename T>
    void set(CURLoption option, T value)
    {
        const CURLcode rc = curl_easy_setopt(curl.get(), option, value);
        if (rc != CURLE_OK)
            fail(Kind::Transport, std::string("curl_easy_setopt: ") + curl_easy_strerror(rc));
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int onPrereq(void* self, char*, char*, int, int);
    static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int onCloseSocket(void* self, curl_socket_t fd);
};

void HttpClient::Impl::setup()
{
    CurlGlobal::ensure();
    newEasyHandle();
    char* builtIn = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn)
        defaultCaInfo = builtIn;

    limits.connectTimeoutMs = environmentMs("SORVANE_HTTP_CONNECT_TIMEOUT_MS", limits.connectTimeoutMs);
    limits.idleTimeoutMs = environmentMs("SORVANE_HTTP_IDLE_TIMEOUT_MS", limits.idleTimeoutMs);
    limits.minBytesPerSecond = environmentMinSpeed(limits.minBytesPerSecond);
    limits.minSpeedWindowMs = environmentMs(MinSpeedWindowVariable, limits.minSpeedWindowMs);
    if (const char* ca = std::getenv("SORVANE_CA_FILE"); ca && *ca)
        owner.setCaFile(QString::fromLocal8Bit(ca));
}

// A fresh easy handle after every exchange that opened a connection: libcurl
// keeps per handle, for the handle's life, how often it has resent a request
// whose kept connection had died (each such resend opens a connection), and
// gives up for good after five. The connection cache is the multi handle's, so
// the kept connection is still reused; exchanges on it keep their handle,
// which spares a handle's set-up per request.
void HttpClient::Impl::newEasyHandle()
{
    curl.reset(curl_easy_init());
    if (!curl)
        fail(Kind::Transport, "curl_easy_init failed");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PROXY, ""); // direct connections only, whatever the environment says
    set(CURLOPT_HTTP_VERSION, httpVersion);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_BUFFERSIZE, receiveBufferBytes());
    set(CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_PREREQFUNCTION, &Impl::onPrereq);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, this);
    set(CURLOPT_CLOSESOCKETFUNCTION, &Impl::onCloseSocket);
    set(CURLOPT_CLOSESOCKETDATA, this);
    if (!caFile.empty())
        set(CURLOPT_CAINFO, caFile.c_str());
}

void HttpClient::Impl::failCurl(CURLcode rc) const
{
    std::string detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        fail(Kind::Certificate, "certificate of " + x.asked.target.host.toStdString() + " could not be verified: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
        fail(Kind::Tls, "TLS connection to " + x.asked.authority + " failed: " + detail);
    case CURLE_OPERATION_TIMEDOUT:
        if (!x.connection.connected)
            fail(Kind::Connect, noAnswerWithin(x.asked.authority, limits.connectTimeoutMs));
        break;
    default:
        break;
    }
    Kind kind = Kind::Transport;
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        kind = Kind::Connect;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        kind = Kind::TimedOut;
        break;
    case CURLE_PARTIAL_FILE:
        kind = Kind::Incomplete;
        break;
    default:
        break;
    }
    // libcurl's detail often ends with its summary ("...: Couldn't connect to
    // server"): the summary is said once.
    const std::string summary = curl_easy_strerror(rc);
    std::string message = summary;
    if (errorBuffer[0]) {
        const std::string detail = errorBuffer;
        message = detail.find(summary) != std::string::npos ? detail : summary + ": " + detail;
    }
    fail(kind, message);
}

void HttpClient::Impl::call(const HttpRequest& req, BodySink* sink, QByteArray* text)
{
    bool fresh;
    {
        // Under the lock abort() takes: a stop set before it is seen here, one after it finds the call running.
        std::lock_guard lock(socketMutex);
        if (req.stop && req.stop->load())
            fail(Kind::Cancelled, HttpFailure::AbortedMessage);
        callRunning = true;
        cancelled = false;
        pauseAborted = false;
        // The loop's connections are the loop's: libcurl closes one whose body was left unread.
        fresh = freshConnection && !loop;
        freshConnection = false;
    }
    struct EndOfCall {
        Impl& d;
        ~EndOfCall()
        {
            std::lock_guard lock(d.socketMutex);
            d.callRunning = false;
        }
    } endOfCall{*this};

    x = Exchange{};
    x.asked.sink = sink;
    x.asked.text = text;
    x.asked.expected = req.expectedLength;
    bool head = req.method == HttpRequest::Method::Head;
    int redirects = 0;
    QString next = req.url;
    for (;;) {
        HttpUrl resolved;
        try {
            // A redirect's target is read against the URL that gave it.
            const HttpUrl* base = redirects > 0 ? &answer.url : req.base ? &*req.base : nullptr;
            resolved = HttpTarget::resolve(next, base);
            if (redirects > 0)
                HttpTarget::refuseDowngrade(answer.url, resolved);
        } catch (const HttpError& e) {
            fail(redirects > 0 ? Kind::Redirect : Kind::Address, e.what());
        }
        if (cancelled)
            fail(Kind::Cancelled, HttpFailure::AbortedMessage);
        exchangeOrResend(resolved, head, fresh);
        fresh = x.redirect.dropped;

        const int code = answer.status;
        if (code >= 200 && code < 300) {
            if (!x.reading.notTheResource.empty())
                fail(Kind::Status, x.reading.notTheResource);
            if (!head)
                answer.bodyBytes = x.body.written;
            return;
        }
        if (HttpHeaders::isFollowableRedirect(code, answer.location)) {
            ++redirects;
            if (req.redirects == HttpRequest::Redirects::Refuse)
                fail(Kind::Status, x.reading.statusLine);
            if (redirects >= RedirectLimit)
                fail(Kind::RedirectLimit, x.reading.statusLine); // the answer at the limit describes no resource
            next = answer.location;
            if (code == HttpStatus::SeeOther)
                head = false;
            continue;
        }
        fail(Kind::Status, x.reading.statusLine);
    }
}

void HttpClient::Impl::exchangeOrResend(const HttpUrl& target, bool head, bool fresh)
{
    try {
        exchange(target, head, fresh);
    } catch (const RequestFailure& failure) {
        if (!keptConnectionDied(failure))
            throw;
        exchange(target, head, true);
    }
}

bool HttpClient::Impl::keptConnectionDied(const RequestFailure& failure) const
{
    // A kept connection the server closed meanwhile fails before any answer.
    return failure.kind == Kind::Transport && x.connection.reused && !x.connection.answerBegan && !cancelled;
}

void HttpClient::Impl::dropSockets()
{
    std::lock_guard lock(socketMutex);
    for (const curl_socket_t fd : sockets)
        ::shutdown(fd, SHUT_RDWR);
}

void HttpClient::Impl::exchange(const HttpUrl& target, bool head, bool fresh)
{
    {
        // Only the body's destination and its announced length carry over to a redirect's exchange.
        Exchange next;
        next.asked = x.asked;
        x = std::move(next);
    }
    x.asked.target = target;
    x.asked.head = head;
    if (renewEasyHandle) {
        newEasyHandle();
        renewEasyHandle = false;
    }

    // The header lines in their fixed order. libcurl puts its own Host line first
    // and uses the first "Host" entry of this list in its place: the empty entry
    // removes it, so ours comes out second, where it belongs.
    // Built by appending: GCC 12 at -O3 warns (-Wrestrict) on these as operator+ chains.
    const std::string hostName = target.host.toStdString();
    const std::string portText = std::to_string(target.port);
    std::string host = hostName;
    if (target.port != HttpTarget::defaultPort(target.protocol))
        host.append(1, ':').append(portText);
    x.asked.authority = hostName;
    x.asked.authority.append(1, ':').append(portText);
    HeaderList headers;
    append(headers, "Content-Type: text/html; charset=ISO-8859-1");
    append(headers, "Host:");
    append(headers, "Host: " + host);
    append(headers, "Accept: text/html, */*");
    append(headers, "User-Agent: Mozilla/3.0 (compatible; Indy Library)");
    if (request->ifModifiedSince)
        append(headers, "If-Modified-Since: " + HttpDate::format(*request->ifModifiedSince));
    if (request->rangeFrom >= 0)
        append(headers, "Range: bytes=" + std::to_string(request->rangeFrom) + "-");
    if (!request->ifRange.isEmpty())
        append(headers, "If-Range: " + request->ifRange.toStdString());
    const QByteArray cookie = cookies.headerValue(QUrl(target.uri()));
    if (!cookie.isEmpty())
        append(headers, "Cookie: " + cookie.toStdString());

    const std::string scheme = target.protocol.toStdString();
    const std::string authority = scheme + "://" + host;
    if (authority != lastAuthority && !loop) {
        // A kept connection to another host or port is dropped, not left open beside the new one.
        dropSockets();
        fresh = true;
    }
    lastAuthority = authority;

    const std::string connectUrl = authority + "/";
    const std::string requestTarget = HttpTarget::requestTarget(target).toStdString();
    set(CURLOPT_URL, connectUrl.c_str());
    set(CURLOPT_REQUEST_TARGET, requestTarget.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    // On a loop over https, a stream of the connection being set up rather than
    // a connection of its own, until its handshake says whether it speaks
    // HTTP/2. Not over http: there libcurl would hold the request until a
    // transfer on that connection had ended, which a stalled body never does.
    set(CURLOPT_PIPEWAIT, loop && target.protocol == QLatin1String("https") ? 1L : 0L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(0, limits.connectTimeoutMs)));
    if (head)
        set(CURLOPT_NOBODY, 1L);
    else
        set(CURLOPT_HTTPGET, 1L);
    // A HEAD answer has no body to frame, so libcurl need not judge its
    // Content-Length (it refuses one that is not a number); we read it ourselves.
    set(CURLOPT_IGNORE_CONTENT_LENGTH, head ? 1L : 0L);
    errorBuffer[0] = 0;

    const CURLcode rc = perform();
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, nullptr);
    long newConnections = 0;
    const bool counted = curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &newConnections) == CURLE_OK;
    x.connection.reused = x.connection.connected && counted && newConnections == 0;
    if (!counted || newConnections > 0 || rc != CURLE_OK)
        renewEasyHandle = true;

    if (x.body.presizedTo && x.body.start + x.body.written != *x.body.presizedTo) {
        // Cut the file back to what actually arrived.
        try {
            x.asked.sink->setSize(x.body.start + x.body.written);
        } catch (...) {
            if (!x.error)
                x.error = std::current_exception();
        }
    }
    if (x.body.deliver && !x.body.handlerFailed) {
        // The final count, also when the body failed.
        try {
            reportProgress(true);
        } catch (...) {
            if (!x.error)
                x.error = std::current_exception();
        }
    }
    if (x.error)
        std::rethrow_exception(x.error);
    if (cancelled)
        fail(Kind::Cancelled, HttpFailure::AbortedMessage);
    if (x.reading.rejectedInterim)
        fail(Kind::Status, x.reading.statusLine);
    if (x.redirect.dropped)
        return; // the redirect is followed on a new connection
    if (x.body.deliver)
        checkBodyComplete(rc);
    if (rc != CURLE_OK)
        failCurl(rc);
    if (!x.reading.headersDone)
        fail(Kind::Transport, "No answer received");
}

CURLcode HttpClient::Impl::perform()
{
    if (loop)
        return performOnLoop();
    if (!multi) {
        // The multi handle owns the connection cache: one connection, kept
        // between calls. Made with the first request, so that a client on a
        // loop (which never needs one) costs no handle, no tables and no wake-up pipe.
        MultiHandle made(curl_multi_init());
        if (!made)
            fail(Kind::Transport, "curl_multi_init failed");
        curl_multi_setopt(made.get(), CURLMOPT_MAXCONNECTS, 1L);
        std::lock_guard lock(socketMutex); // abort() wakes it from other threads
        multi = std::move(made);
    }
    const Clock::time_point started = Clock::now();
    x.connection.lastByte = started;
    CURLMcode mc = curl_multi_add_handle(multi.get(), curl.get());
    if (mc != CURLM_OK)
        fail(Kind::Transport, std::string("curl_multi_add_handle: ") + curl_multi_strerror(mc));
    struct Removal {
        Impl& d;
        ~Removal() { curl_multi_remove_handle(d.multi.get(), d.curl.get()); }
    } removal{*this};

    for (;;) {
        int running = 0;
        mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK)
            fail(Kind::Transport, std::string("curl_multi_perform: ") + curl_multi_strerror(mc));
        if (!running) {
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
                if (m->msg == CURLMSG_DONE && m->easy_handle == curl.get())
                    return m->data.result;
            }
            return CURLE_OK;
        }
        const LimitCheck check = checkLimits(started);
        if (check.end)
            return *check.end;
        if (check.waitMs <= 0)
            continue;
        mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(check.waitMs), nullptr);
        if (mc != CURLM_OK)
            fail(Kind::Transport, std::string("curl_multi_poll: ") + curl_multi_strerror(mc));
    }
}

// The same on the loop: the loop drives the transfer, this fiber looks at its
// limits whenever the loop hands control back.
CURLcode HttpClient::Impl::performOnLoop()
{
    const Clock::time_point started = Clock::now();
    x.connection.lastByte = started;
    const CURLMcode mc = loop->add(curl.get());
    if (mc != CURLM_OK)
        fail(Kind::Transport, std::string("curl_multi_add_handle: ") + curl_multi_strerror(mc));
    struct Removal {
        Impl& d;
        ~Removal() { d.loop->remove(d.curl.get()); }
    } removal{*this};

    for (;;) {
        if (const auto ended = loop->result(curl.get()))
            return *ended;
        const LimitCheck check = checkLimits(started);
        if (check.end)
            return *check.end;
        if (check.waitMs <= 0)
            continue;
        loop->wait(curl.get(), Clock::now() + std::chrono::milliseconds(check.waitMs));
    }
}

HttpClient::Impl::LimitCheck HttpClient::Impl::checkLimits(Clock::time_point started)
{
    if (cancelled || x.error)
        return {CURLE_ABORTED_BY_CALLBACK}; // the removal closes the connection

    // A limit ends the transfer like a failed callback, so the caller still cuts the file back.
    const auto timedOut = [this](Kind kind, const std::string& why) {
        x.error = std::make_exception_ptr(RequestFailure(kind, why));
        return LimitCheck {CURLE_OPERATION_TIMEDOUT};
    };
    const auto msSince = [](Clock::time_point t, Clock::time_point now) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
    };
    const Clock::time_point now = Clock::now();
    long waitMs = MaxPollMs;
    if (!x.connection.connected && limits.connectTimeoutMs > 0) {
        // On a loop a transfer may wait for a connection or a stream that other
        // transfers hold: while those move, the wait is not its time to connect.
        Clock::time_point since = started;
        if (loop && !x.connection.connecting)
            since = std::max(started, loop->lastProgress());
        const long left = limits.connectTimeoutMs - msSince(since, now);
        if (left <= 0)
            return timedOut(Kind::Connect, noAnswerWithin(x.asked.authority, limits.connectTimeoutMs));
        waitMs = std::min(waitMs, left);
    }
    if (x.connection.connected && limits.idleTimeoutMs > 0) {
        long left = limits.idleTimeoutMs - msSince(x.connection.lastByte, now);
        if (left <= 0) {
            // Bytes libcurl holds back (part of a line) count too: asked only when they matter.
            noteBytesOnSockets(now);
            left = limits.idleTimeoutMs - msSince(x.connection.lastByte, now);
        }
        if (left <= 0)
            return timedOut(Kind::TimedOut, "no data received for " + secondsText(limits.idleTimeoutMs));
        waitMs = std::min(waitMs, left);
    }
    if (x.connection.connected && limits.minBytesPerSecond > 0 && limits.minSpeedWindowMs > 0) {
        const long window = limits.minSpeedWindowMs;
        const long elapsed = msSince(x.connection.speedWindowStart, now);
        if (elapsed >= window) {
            const std::int64_t got = x.connection.receivedBytes - x.connection.speedWindowBytes;
            if (got * 1000 < limits.minBytesPerSecond * window)
                return timedOut(Kind::TimedOut, "less than " + std::to_string(limits.minBytesPerSecond)
                                                    + " bytes/s received over " + secondsText(limits.minSpeedWindowMs));
            x.connection.speedWindowStart = now;
            x.connection.speedWindowBytes = x.connection.receivedBytes;
        } else {
            waitMs = std::min(waitMs, window - elapsed);
        }
    }
    if (x.redirect.awaited && x.body.began && limits.redirectBodyReadMs > 0) {
        const long left = limits.redirectBodyReadMs - msSince(x.redirect.beganAt, now);
        if (left <= 0) {
            // Enough of a body nobody reads: the redirect is followed, the connection goes with it.
            x.redirect.dropped = true;
            return {CURLE_OK};
        }
        waitMs = std::min(waitMs, left);
    }
    if (x.redirect.awaited && !x.body.began) {
        const long left = -msSince(x.redirect.deadline, now);
        if (left <= 0) {
            // The redirect is followed without its body; the connection goes with it.
            x.redirect.dropped = true;
            return {CURLE_OK};
        }
        waitMs = std::min(waitMs, left);
    }
    if (x.body.reportPending) {
        const long left = ProgressInterval.count() - msSince(x.body.lastReport, now);
        if (left <= 0) {
            try {
                reportProgress(true);
            } catch (...) {
                x.error = std::current_exception();
                return {CURLE_ABORTED_BY_CALLBACK};
            }
            return {std::nullopt, 0}; // look again at once
        }
        waitMs = std::min(waitMs, left);
    }
    return {std::nullopt, std::max(1L, waitMs)};
}

bool HttpClient::Impl::headerLine(std::string_view line)
{
    x.connection.lastByte = Clock::now();
    x.connection.answerBegan = true;
    if (loop)
        loop->noteProgress(x.connection.lastByte);
    x.connection.receivedBytes += static_cast<std::int64_t>(line.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (x.reading.headersDone)
        return true; // trailer lines after a chunked body

    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A folded line continues the field before it; the fold becomes one space.
        // One with no field before it continues nothing and is dropped.
        if (!x.reading.pendingField.empty()) {
            x.reading.pendingField.append(1, ' ');
            x.reading.pendingField.append(Text::trimSpacesAndTabs(line));
        }
        return true;
    }
    if (!x.reading.pendingField.empty()) {
        const std::string field = std::move(x.reading.pendingField);
        x.reading.pendingField.clear();
        headerField(field);
    }

    if (HttpHeaders::isStatusLine(line)) {
        const int code = HttpHeaders::statusCode(line);
        x.reading.code = code;
        x.reading.chunked = false;
        x.reading.announced = -1;
        x.reading.interim = HttpStatus::isInterim(code);
        if (x.reading.interim)
            return true; // skipped: the final answer follows
        x.reading.statusLine = std::string(line);
        if (loop) // libcurl words an HTTP/2 answer's status as "HTTP/2 200"
            loop->noteAnswerProtocol(line.substr(0, 7) == "HTTP/2 ");
        // A new answer replaces the last one from its status line on.
        answer = HttpAnswer{};
        answer.status = code;
        answer.statusLine = x.reading.statusLine;
        answer.url = x.asked.target;
        return true;
    }
    if (x.reading.interim)
        return true;
    if (line.empty()) {
        if (x.reading.code >= HttpStatus::SwitchingProtocols && x.reading.code < OkStatus) {
            // libcurl would wait for a final answer; for us this answer is final and rejected.
            x.reading.rejectedInterim = true;
            return false; // ends the transfer; the rejected answer is reported
        }
        x.reading.headersDone = true;
        if (HttpStatus::isSuccess(x.reading.code)) {
            // Only 200 brings the resource; a 206 only as the rest a resumed GET asked for.
            // Another answer's body is read and dropped like that of a 404, and the request fails.
            const bool askedPart = !x.asked.head && request->rangeFrom >= 0;
            if (x.reading.code == PartialContentStatus && !askedPart)
                x.reading.notTheResource = x.reading.statusLine + ": a part that was not asked for";
            else if (x.reading.code != OkStatus && x.reading.code != PartialContentStatus)
                x.reading.notTheResource = x.reading.statusLine + ": not the resource asked for";
            else if (x.asked.sink || x.asked.text)
                beginBody();
        } else if (!x.asked.head && HttpHeaders::isFollowableRedirect(x.reading.code, answer.location)) {
            // A redirect's body is read and dropped if it begins in time.
            x.redirect.awaited = true;
            x.redirect.deadline = Clock::now() + std::chrono::milliseconds(std::max(0, limits.redirectBodyWaitMs));
        }
        return true;
    }
    x.reading.pendingField = std::string(line);
    return true;
}

void HttpClient::Impl::headerField(std::string_view line)
{
    const auto parts = HttpHeaders::field(line);
    if (!parts)
        return;
    const auto [name, value] = *parts;
    if (Text::equalsIgnoringAsciiCase(name, "Location")) {
        answer.location = HttpHeaders::text(value);
    } else if (Text::equalsIgnoringAsciiCase(name, "Content-Length")) {
        const HttpHeaders::ContentLength parsed = HttpHeaders::contentLength(value);
        if (parsed.conflicting)
            conflictingLengths(parsed.first, parsed.second);
        const std::int64_t length = parsed.value;
        if (x.reading.announced >= 0 && length >= 0 && length != x.reading.announced)
            conflictingLengths(x.reading.announced, length);
        if (length >= 0)
            x.reading.announced = length;
        answer.contentLength = length >= 0 ? length : x.reading.announced;
    } else if (Text::equalsIgnoringAsciiCase(name, "Last-Modified")) {
        answer.lastModified = HttpDate::parse(value);
    } else if (Text::equalsIgnoringAsciiCase(name, "Accept-Ranges")) {
        answer.acceptsRanges = Text::equalsIgnoringAsciiCase(value, "bytes");
    } else if (Text::equalsIgnoringAsciiCase(name, "ETag")) {
        answer.etag = QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
    } else if (Text::equalsIgnoringAsciiCase(name, "Content-Range")) {
        if (const auto range = HttpHeaders::contentRange(value)) {
            answer.rangeFirst = range->first;
            answer.rangeLast = range->last;
            answer.rangeLength = range->length;
        }
    } else if (Text::equalsIgnoringAsciiCase(name, "Retry-After")) {
        answer.retryAfter = HttpHeaders::retryAfter(
            value, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    } else if (Text::equalsIgnoringAsciiCase(name, "Content-Type")) {
        answer.contentType = QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
    } else if (Text::equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
        x.reading.chunked = QByteArray(value.data(), static_cast<qsizetype>(value.size())).toLower().contains("chunked");
    } else if (Text::equalsIgnoringAsciiCase(name, "Set-Cookie")) {
        cookies.store(QByteArray(value.data(), static_cast<qsizetype>(value.size())), QUrl(x.asked.target.uri()));
    }
}

void HttpClient::Impl::noteBytesOnSockets(Clock::time_point now)
{
    std::uint32_t sinceLast = UINT32_MAX; // ms since the connection last received data
    {
        std::lock_guard lock(socketMutex);
        for (const curl_socket_t fd : sockets) {
            tcp_info info {};
            socklen_t len = sizeof info;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0)
                sinceLast = std::min(sinceLast, info.tcpi_last_data_recv);
        }
    }
    if (sinceLast == UINT32_MAX)
        return;
    const Clock::time_point last = now - std::chrono::milliseconds(sinceLast);
    if (last > x.connection.lastByte)
        x.connection.lastByte = last;
}

void HttpClient::Impl::beginBody()
{
    if (request->acceptBody && !request->acceptBody(answer)) {
        {
            std::lock_guard lock(socketMutex);
            freshConnection = true; // the unread body goes with its connection
        }
        fail(Kind::Declined, "the body was not wanted");
    }
    x.body.deliver = true;
    x.body.began = true;
    const std::int64_t length = x.reading.chunked ? -1 : answer.contentLength;
    x.body.limit = length >= 0 ? length : x.asked.expected;
    if (x.asked.text && limits.maxTextBytes > 0) {
        if (length > limits.maxTextBytes)
            fail(Kind::Body, "page of " + std::to_string(length) + " bytes is larger than the limit of "
                            + sizeText(limits.maxTextBytes));
    }
    if (x.asked.sink && request->rangeFrom >= 0) {
        if (x.reading.code == PartialContentStatus) {
            // Only the rest of the version asked for, in full, may be joined to the bytes held.
            const RangeAsked asked {request->rangeFrom, request->expectedLength, request->ifRange};
            if (const std::string problem = partialAnswerProblem(asked, answer, length); !problem.empty())
                fail(Kind::Body, problem);
            // The announced length is the whole body's; this answer brings the rest of it.
            x.asked.expected = answer.rangeLast - answer.rangeFirst + 1;
            x.body.limit = x.asked.expected;
        } else {
            x.asked.sink->restart(); // the whole body came instead
        }
    }
    if (x.asked.sink) {
        x.body.start = x.asked.sink->position();
        if (length >= 0) {
            x.body.presizedTo = x.body.start + length;
            x.asked.sink->setSize(*x.body.presizedTo);
        }
    }
    x.body.lastReport = Clock::now() - ProgressInterval; // the first block is reported at once
    if (request->onBodyBegin) {
        try {
            request->onBodyBegin(length >= 0 ? length : 0);
        } catch (...) {
            x.body.handlerFailed = true;
            throw;
        }
    }
}

void HttpClient::Impl::body(const char* data, std::size_t size)
{
    const auto grown = x.body.written + static_cast<std::int64_t>(size);
    if (x.body.limit >= 0 && grown > x.body.limit)
        fail(Kind::Body, "body longer than the " + std::to_string(x.body.limit) + " bytes announced");
    if (x.asked.text && limits.maxTextBytes > 0 && grown > limits.maxTextBytes)
        fail(Kind::Body, "page larger than the limit of " + sizeText(limits.maxTextBytes));
    if (x.asked.sink)
        writeToSink(data, size);
    else
        x.asked.text->append(data, static_cast<qsizetype>(size));
    x.body.written = grown;
    reportProgress(false);
}

void HttpClient::Impl::writeToSink(const char* data, std::size_t size)
{
    try {
        x.asked.sink->write(data, size);
    } catch (const FileError&) {
        throw;
    } catch (const std::exception& e) {
        // Refused by the caller's side, whatever the sink is: a local failure, not one of the connection.
        fail(Kind::Local, e.what());
    }
}

void HttpClient::Impl::checkBodyComplete(CURLcode rc) const
{
    if (rc != CURLE_OK && rc != CURLE_PARTIAL_FILE)
        return; // reported as it is
    const std::int64_t length = x.reading.chunked ? -1 : answer.contentLength;
    if (rc == CURLE_PARTIAL_FILE && x.reading.chunked)
        fail(Kind::Incomplete, "chunked body cut off before its last chunk after " + std::to_string(x.body.written) + " bytes");
    const std::int64_t wanted = length >= 0 ? length : x.asked.expected;
    if (wanted >= 0 && x.body.written != wanted)
        fail(x.body.written < wanted ? Kind::Incomplete : Kind::Body,
             "body of " + std::to_string(x.body.written) + " bytes where " + std::to_string(wanted)
                        + " were announced");
}

void HttpClient::Impl::reportProgress(bool force)
{
    if (!request->onBodyProgress || x.body.handlerFailed || x.body.reported == x.body.written) {
        x.body.reportPending = false;
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!force && now - x.body.lastReport < ProgressInterval) {
        x.body.reportPending = true;
        return;
    }
    x.body.reportPending = false;
    x.body.reported = x.body.written;
    x.body.lastReport = now;
    try {
        request->onBodyProgress(x.body.written);
    } catch (...) {
        x.body.handlerFailed = true;
        throw;
    }
}

size_t HttpClient::Impl::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* d = static_cast<Impl*>(self);
    const size_t length = size * count;
    if (d->cancelled)
        return 0;
    try {
        if (!d->headerLine(std::string_view(data, length)))
            return 0;
    } catch (...) {
        d->x.error = std::current_exception();
        return 0;
    }
    return length;
}

size_t HttpClient::Impl::onWrite(char* data, size_t size, size_t count, void* self)
{
    auto* d = static_cast<Impl*>(self);
    const size_t length = size * count;
    if (d->cancelled)
        return 0;
    d->x.connection.lastByte = Clock::now();
    d->x.connection.receivedBytes += static_cast<std::int64_t>(length);
    if (d->loop)
        d->loop->noteProgress(d->x.connection.lastByte);
    if (!d->x.body.deliver) {
        // The body of an answer that is not the caller's; a redirect's is read only so far.
        if (d->x.redirect.awaited) {
            if (!d->x.body.began)
                d->x.redirect.beganAt = d->x.connection.lastByte;
            d->x.redirect.bytes += static_cast<std::int64_t>(length);
            if (d->limits.maxRedirectBodyBytes > 0 && d->x.redirect.bytes >= d->limits.maxRedirectBodyBytes) {
                d->x.redirect.dropped = true;
                d->x.body.began = true;
                return 0; // ends the transfer; the redirect is followed on a new connection
            }
        }
        d->x.body.began = true;
        return length;
    }
    d->x.body.began = true;
    try {
        d->body(data, length);
    } catch (...) {
        d->x.error = std::current_exception();
        return 0;
    }
    return length;
}

int HttpClient::Impl::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Impl*>(self)->cancelled ? 1 : 0;
}

int HttpClient::Impl::onPrereq(void* self, char*, char*, int, int)
{
    auto* d = static_cast<Impl*>(self);
    d->x.connection.connected = true;
    d->x.connection.lastByte = Clock::now(); // the silence is counted from here on
    d->x.connection.speedWindowStart = d->x.connection.lastByte;
    d->x.connection.speedWindowBytes = d->x.connection.receivedBytes;
    return CURL_PREREQFUNC_OK;
}

curl_socket_t HttpClient::Impl::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* d = static_cast<Impl*>(self);
    std::lock_guard lock(d->socketMutex);
    if (d->cancelled)
        return CURL_SOCKET_BAD;
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0)
        d->sockets.insert(fd);
    d->x.connection.connecting = true;
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int HttpClient::Impl::onCloseSocket(void* self, curl_socket_t fd)
{
    auto* d = static_cast<Impl*>(self);
    // Under the lock, so that abort() never shuts down a number reused meanwhile.
    std::lock_guard lock(d->socketMutex);
    d->sockets.erase(fd);
    return ::close(fd);
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>(*this))
{
    impl_->setup();
}

HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::fetch(const HttpRequest& request, BodySink* body)
{
    Impl& d = *impl_;
    d.answer = HttpAnswer{};
    d.request = &request;
    struct EndOfRequest {
        Impl& d;
        ~EndOfRequest() { d.request = nullptr; }
    } endOfRequest{d};

    const bool wantsText = request.method == HttpRequest::Method::Get && !body;
    QByteArray text;
    std::optional<HttpFailure> failure;
    try {
        d.call(request, request.method == HttpRequest::Method::Get ? body : nullptr, wantsText ? &text : nullptr);
    } catch (const RequestFailure& e) {
        failure = HttpFailure{e.kind, e.what()};
    } catch (const FileError& e) {
        failure = HttpFailure{Kind::Local, e.what()};
    } catch (const std::bad_alloc&) {
        failure = HttpFailure{Kind::Transport, "Out of memory"};
    } catch (const std::exception& e) {
        failure = HttpFailure{Kind::Transport, e.what()};
    }
    HttpAnswer answer = std::move(d.answer);
    d.answer = HttpAnswer{};
    answer.failure = std::move(failure);
    if (answer.ok() && wantsText)
        answer.text = HttpText::decode(text, answer.contentType.toLatin1());
    return answer;
}

void HttpClient::setLimits(const HttpLimits& limits) { impl_->limits = limits; }

void HttpClient::setCaFile(const QString& path)
{
    impl_->caFile = path.toLocal8Bit().toStdString();
    const std::string& use = impl_->caFile.empty() ? impl_->defaultCaInfo : impl_->caFile;
    impl_->set(CURLOPT_CAINFO, use.empty() ? nullptr : use.c_str()); // also the handle made next takes it
}

void HttpClient::setHttp2OverTls(bool on)
{
    // CURL_HTTP_VERSION_2TLS: ALPN offers h2 and http/1.1 on https; plain http is never upgraded.
    const long wanted = on ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1;
    // A libcurl built without HTTP/2 refuses it: the client then stays on HTTP/1.1.
    if (curl_easy_setopt(impl_->curl.get(), CURLOPT_HTTP_VERSION, wanted) == CURLE_OK)
        impl_->httpVersion = wanted; // also the handle made next takes it
}

bool HttpClient::hasOpenConnection() const
{
    std::lock_guard lock(impl_->socketMutex);
    for (const curl_socket_t fd : impl_->sockets) {
        sockaddr_storage peer {};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
            continue; // not (or no longer) connected
        pollfd p {fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) < 0)
            continue;
        if (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))
            continue; // the peer has closed, or the socket was shut down
        if (p.revents & POLLIN) {
            char c;
            const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                continue;
        }
        return true;
    }
    return false;
}

void HttpClient::Impl::shutDownSockets(bool cancelRunningCall)
{
    {
        std::lock_guard lock(socketMutex);
        // Only shutdown(): libcurl owns the descriptors and closes them itself. A blocked
        // transfer wakes up at once; a kept connection is seen as dead and replaced.
        for (const curl_socket_t fd : sockets)
            ::shutdown(fd, SHUT_RDWR);
        freshConnection = true;
        if (cancelRunningCall) {
            if (callRunning)
                cancelled = true;
            pauseAborted = true;
        }
        if (multi)
            curl_multi_wakeup(multi.get());
    }
    pauseWake.notify_all();
    if (loop)
        loop->wakeAll();
}

bool HttpClient::pause(std::chrono::milliseconds duration)
{
    Impl& d = *impl_;
    if (d.loop && d.loop->inFiber()) {
        // A time of the loop: the other rows go on meanwhile.
        const auto until = HttpLoop::Clock::now() + duration;
        for (;;) {
            {
                std::lock_guard lock(d.socketMutex);
                if (d.pauseAborted)
                    return false;
            }
            if (HttpLoop::Clock::now() >= until)
                return true;
            d.loop->wait(nullptr, until);
        }
    }
    std::unique_lock lock(d.socketMutex);
    return !d.pauseWake.wait_for(lock, duration, [&d] { return d.pauseAborted; });
}

void HttpClient::abort()
{
    impl_->shutDownSockets(true);
}

void HttpClient::closeConnection()
{
    // On a loop the connections are shared with the other clients: they end with the loop.
    if (!impl_->loop)
        impl_->shutDownSockets(false);
}

void HttpClient::runAside(const std::function<void()>& job)
{
    if (impl_->loop)
        impl_->loop->runAside(job);
    else
        job();
}

void HttpClient::useLoop(HttpLoop& loop)
{
    impl_->loop = &loop;
    impl_->set(CURLOPT_BUFFERSIZE, impl_->receiveBufferBytes()); // the handle has not been used yet
}

} // namespace sorvane
