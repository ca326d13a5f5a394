#include "net/HttpClient.h"

#include "core/Text.h"
#include "net/CookieStore.h"
#include "net/FileStream.h"
#include "net/HttpDate.h"
#include "net/HttpHeaders.h"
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

// What a request ended by abort() says.
constexpr const char* CancelledMessage = "request aborted";
// Receive buffer for bulk bodies. On a loopback 1 GiB body 1 MiB was the fastest
// (16 KiB: 0.87 GB/s, 256 KiB: 1.07, 512 KiB: 1.2, 1 MiB: 1.26; 2 MiB no better).
constexpr long ReceiveBufferBytes = 1024L * 1024;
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

// libcurl's process-wide state, set up before the first handle.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

void ensureCurlGlobal()
{
    static CurlGlobal global;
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

    // The exchange in progress.
    struct Exchange {
        HttpUrl target;          // the answer's URL once its status line arrives
        std::string authority;   // host:port, for messages
        FileStream* stream = nullptr;
        QByteArray* text = nullptr;
        std::int64_t expected = -1; // length announced before the call
        bool head = false;
        int code = -1;           // status of the answer being read
        std::string statusLine;
        bool headersDone = false; // the final answer's headers are complete
        bool chunked = false;
        std::int64_t announced = -1; // Content-Length of the answer being read
        bool deliver = false;     // body goes to the caller
        bool presized = false;
        std::int64_t start = 0;
        std::int64_t written = 0;
        std::int64_t bodyLimit = -1; // the body fails once it passes this many bytes
        bool connected = false;      // the connection is up (new or reused)
        bool reused = false;         // it was the kept connection of an earlier exchange
        bool answerBegan = false;    // a byte of an answer arrived
        Clock::time_point lastByte;  // start of the present silence
        bool redirectBody = false;   // the body of a redirect answer is awaited
        bool bodyBegan = false;
        Clock::time_point redirectDeadline;
        bool redirectBodyDropped = false; // given up waiting: the connection went with it
        std::int64_t reported = 0;   // last count given to onBodyProgress
        bool reportPending = false;
        Clock::time_point lastReport;
        bool handlerFailed = false;  // a progress handler threw: no further events
        std::exception_ptr error;
        bool rejectedInterim = false; // a 101 answer ended the exchange
        std::string notTheResource;   // why a 2xx answer is not the resource (its body is not delivered)
        bool interim = false;         // the answer being read is an interim one (1xx but 101): skipped
        std::string pendingField;     // the last header line, until the next shows it is not folded on
        Clock::time_point redirectBodyBeganAt;
        std::int64_t redirectBodyBytes = 0; // of the redirect body read and dropped
        std::int64_t receivedBytes = 0;     // header lines and bodies received in this exchange
        Clock::time_point speedWindowStart; // the window of the minimum speed, and the count at its start
        std::int64_t speedWindowBytes = 0;
    } x;

    EasyHandle curl;
    MultiHandle multi;

    void setup();
    void newEasyHandle();
    bool renewEasyHandle = false; // the next exchange starts with a fresh easy handle
    void shutDownSockets(bool cancelRunningCall);
    void call(const HttpRequest& request, FileStream* stream, QByteArray* text);
    void exchange(const HttpUrl& target, bool head, bool fresh);
    // Runs the transfer set up on curl to its end; the libcurl result.
    CURLcode perform();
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
    ensureCurlGlobal();
    // The multi handle owns the connection cache: one connection, kept between calls.
    multi.reset(curl_multi_init());
    if (!multi)
        fail(Kind::Transport, "curl_multi_init failed");
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 1L);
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
    set(CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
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
        fail(Kind::Certificate, "certificate of " + x.target.host.toStdString() + " could not be verified: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
        fail(Kind::Tls, "TLS connection to " + x.authority + " failed: " + detail);
    case CURLE_OPERATION_TIMEDOUT:
        if (!x.connected)
            fail(Kind::Connect, noAnswerWithin(x.authority, limits.connectTimeoutMs));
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

void HttpClient::Impl::call(const HttpRequest& req, FileStream* stream, QByteArray* text)
{
    bool fresh;
    {
        // Under the lock abort() takes: a stop set before it is seen here, one after it finds the call running.
        std::lock_guard lock(socketMutex);
        if (req.stop && req.stop->load())
            fail(Kind::Cancelled, CancelledMessage);
        callRunning = true;
        cancelled = false;
        pauseAborted = false;
        fresh = freshConnection;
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
    x.stream = stream;
    x.text = text;
    x.expected = req.expectedLength;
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
            fail(Kind::Cancelled, CancelledMessage);
        try {
            exchange(resolved, head, fresh);
        } catch (const RequestFailure& failure) {
            // A kept connection the server closed meanwhile fails before any answer:
            // the request is sent once more, on a new connection.
            if (failure.kind != Kind::Transport || !x.reused || x.answerBegan || cancelled)
                throw;
            exchange(resolved, head, true);
        }
        fresh = x.redirectBodyDropped;

        const int code = answer.status;
        if (code >= 200 && code < 300) {
            if (!x.notTheResource.empty())
                fail(Kind::Status, x.notTheResource);
            if (!head)
                answer.bodyBytes = x.written;
            return;
        }
        if (HttpHeaders::isFollowableRedirect(code, answer.location)) {
            ++redirects;
            if (req.redirects == HttpRequest::Redirects::Refuse)
                fail(Kind::Status, x.statusLine);
            if (redirects >= RedirectLimit)
                fail(Kind::RedirectLimit, x.statusLine); // the answer at the limit describes no resource
            next = answer.location;
            if (code == HttpStatus::SeeOther)
                head = false;
            continue;
        }
        fail(Kind::Status, x.statusLine);
    }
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
        next.stream = x.stream;
        next.text = x.text;
        next.expected = x.expected;
        x = std::move(next);
    }
    x.target = target;
    x.head = head;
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
    x.authority = hostName;
    x.authority.append(1, ':').append(portText);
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
    if (authority != lastAuthority) {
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
    x.reused = x.connected && counted && newConnections == 0;
    if (!counted || newConnections > 0 || rc != CURLE_OK)
        renewEasyHandle = true;

    if (x.presized) {
        // Cut the file back to what actually arrived.
        try {
            x.stream->setSize(x.start + x.written);
        } catch (...) {
            if (!x.error)
                x.error = std::current_exception();
        }
    }
    if (x.deliver && !x.handlerFailed) {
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
        fail(Kind::Cancelled, CancelledMessage);
    if (x.rejectedInterim)
        fail(Kind::Status, x.statusLine);
    if (x.redirectBodyDropped)
        return; // the redirect is followed on a new connection
    if (x.deliver)
        checkBodyComplete(rc);
    if (rc != CURLE_OK)
        failCurl(rc);
    if (!x.headersDone)
        fail(Kind::Transport, "No answer received");
}

CURLcode HttpClient::Impl::perform()
{
    const Clock::time_point started = Clock::now();
    x.lastByte = started;
    CURLMcode mc = curl_multi_add_handle(multi.get(), curl.get());
    if (mc != CURLM_OK)
        fail(Kind::Transport, std::string("curl_multi_add_handle: ") + curl_multi_strerror(mc));
    struct Removal {
        Impl& d;
        ~Removal() { curl_multi_remove_handle(d.multi.get(), d.curl.get()); }
    } removal{*this};

    // A limit ends the transfer like a failed callback, so the caller still cuts the file back.
    const auto timedOut = [this](Kind kind, const std::string& why) {
        x.error = std::make_exception_ptr(RequestFailure(kind, why));
        return CURLE_OPERATION_TIMEDOUT;
    };
    const auto msSince = [](Clock::time_point t, Clock::time_point now) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
    };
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
        if (cancelled || x.error)
            return CURLE_ABORTED_BY_CALLBACK; // the removal closes the connection

        const Clock::time_point now = Clock::now();
        long waitMs = MaxPollMs;
        if (!x.connected && limits.connectTimeoutMs > 0) {
            const long left = limits.connectTimeoutMs - msSince(started, now);
            if (left <= 0)
                return timedOut(Kind::Connect, noAnswerWithin(x.authority, limits.connectTimeoutMs));
            waitMs = std::min(waitMs, left);
        }
        if (x.connected && limits.idleTimeoutMs > 0) {
            long left = limits.idleTimeoutMs - msSince(x.lastByte, now);
            if (left <= 0) {
                // Bytes libcurl holds back (part of a line) count too: asked only when they matter.
                noteBytesOnSockets(now);
                left = limits.idleTimeoutMs - msSince(x.lastByte, now);
            }
            if (left <= 0)
                return timedOut(Kind::TimedOut, "no data received for " + secondsText(limits.idleTimeoutMs));
            waitMs = std::min(waitMs, left);
        }
        if (x.connected && limits.minBytesPerSecond > 0 && limits.minSpeedWindowMs > 0) {
            const long window = limits.minSpeedWindowMs;
            const long elapsed = msSince(x.speedWindowStart, now);
            if (elapsed >= window) {
                const std::int64_t got = x.receivedBytes - x.speedWindowBytes;
                if (got * 1000 < limits.minBytesPerSecond * window)
                    return timedOut(Kind::TimedOut, "less than " + std::to_string(limits.minBytesPerSecond)
                                                        + " bytes/s received over " + secondsText(limits.minSpeedWindowMs));
                x.speedWindowStart = now;
                x.speedWindowBytes = x.receivedBytes;
            } else {
                waitMs = std::min(waitMs, window - elapsed);
            }
        }
        if (x.redirectBody && x.bodyBegan && limits.redirectBodyReadMs > 0) {
            const long left = limits.redirectBodyReadMs - msSince(x.redirectBodyBeganAt, now);
            if (left <= 0) {
                // Enough of a body nobody reads: the redirect is followed, the connection goes with it.
                x.redirectBodyDropped = true;
                return CURLE_OK;
            }
            waitMs = std::min(waitMs, left);
        }
        if (x.redirectBody && !x.bodyBegan) {
            const long left = -msSince(x.redirectDeadline, now);
            if (left <= 0) {
                // The redirect is followed without its body; the connection goes with it.
                x.redirectBodyDropped = true;
                return CURLE_OK;
            }
            waitMs = std::min(waitMs, left);
        }
        if (x.reportPending) {
            const long left = ProgressInterval.count() - msSince(x.lastReport, now);
            if (left <= 0) {
                try {
                    reportProgress(true);
                } catch (...) {
                    x.error = std::current_exception();
                    return CURLE_ABORTED_BY_CALLBACK;
                }
                continue;
            }
            waitMs = std::min(waitMs, left);
        }
        mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max(1L, waitMs)), nullptr);
        if (mc != CURLM_OK)
            fail(Kind::Transport, std::string("curl_multi_poll: ") + curl_multi_strerror(mc));
    }
}

bool HttpClient::Impl::headerLine(std::string_view line)
{
    x.lastByte = Clock::now();
    x.answerBegan = true;
    x.receivedBytes += static_cast<std::int64_t>(line.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (x.headersDone)
        return true; // trailer lines after a chunked body

    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A folded line continues the field before it; the fold becomes one space.
        // One with no field before it continues nothing and is dropped.
        if (!x.pendingField.empty()) {
            x.pendingField.append(1, ' ');
            x.pendingField.append(Text::trimSpacesAndTabs(line));
        }
        return true;
    }
    if (!x.pendingField.empty()) {
        const std::string field = std::move(x.pendingField);
        x.pendingField.clear();
        headerField(field);
    }

    if (HttpHeaders::isStatusLine(line)) {
        const int code = HttpHeaders::statusCode(line);
        x.code = code;
        x.chunked = false;
        x.announced = -1;
        x.interim = HttpStatus::isInterim(code);
        if (x.interim)
            return true; // skipped: the final answer follows
        x.statusLine = std::string(line);
        // A new answer replaces the last one from its status line on.
        answer = HttpAnswer{};
        answer.status = code;
        answer.statusLine = x.statusLine;
        answer.url = x.target;
        return true;
    }
    if (x.interim)
        return true;
    if (line.empty()) {
        if (x.code >= HttpStatus::SwitchingProtocols && x.code < OkStatus) {
            // libcurl would wait for a final answer; for us this answer is final and rejected.
            x.rejectedInterim = true;
            return false; // ends the transfer; the rejected answer is reported
        }
        x.headersDone = true;
        if (HttpStatus::isSuccess(x.code)) {
            // Only 200 brings the resource; a 206 only as the rest a resumed GET asked for.
            // Another answer's body is read and dropped like that of a 404, and the request fails.
            const bool askedPart = !x.head && request->rangeFrom >= 0;
            if (x.code == PartialContentStatus && !askedPart)
                x.notTheResource = x.statusLine + ": a part that was not asked for";
            else if (x.code != OkStatus && x.code != PartialContentStatus)
                x.notTheResource = x.statusLine + ": not the resource asked for";
            else if (x.stream || x.text)
                beginBody();
        } else if (!x.head && HttpHeaders::isFollowableRedirect(x.code, answer.location)) {
            // A redirect's body is read and dropped if it begins in time.
            x.redirectBody = true;
            x.redirectDeadline = Clock::now() + std::chrono::milliseconds(std::max(0, limits.redirectBodyWaitMs));
        }
        return true;
    }
    x.pendingField = std::string(line);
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
        if (x.announced >= 0 && length >= 0 && length != x.announced)
            conflictingLengths(x.announced, length);
        if (length >= 0)
            x.announced = length;
        answer.contentLength = length >= 0 ? length : x.announced;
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
        x.chunked = QByteArray(value.data(), static_cast<qsizetype>(value.size())).toLower().contains("chunked");
    } else if (Text::equalsIgnoringAsciiCase(name, "Set-Cookie")) {
        cookies.store(QByteArray(value.data(), static_cast<qsizetype>(value.size())), QUrl(x.target.uri()));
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
    if (last > x.lastByte)
        x.lastByte = last;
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
    x.deliver = true;
    x.bodyBegan = true;
    const std::int64_t length = x.chunked ? -1 : answer.contentLength;
    x.bodyLimit = length >= 0 ? length : x.expected;
    if (x.text && limits.maxTextBytes > 0) {
        if (length > limits.maxTextBytes)
            fail(Kind::Body, "page of " + std::to_string(length) + " bytes is larger than the limit of "
                            + sizeText(limits.maxTextBytes));
    }
    if (x.stream && request->rangeFrom >= 0) {
        if (x.code == PartialContentStatus) {
            // Only the rest of the version asked for, in full, may be joined to the bytes held.
            const RangeAsked asked {request->rangeFrom, request->expectedLength, request->ifRange};
            if (const std::string problem = partialAnswerProblem(asked, answer, length); !problem.empty())
                fail(Kind::Body, problem);
            // The announced length is the whole body's; this answer brings the rest of it.
            x.expected = answer.rangeLast - answer.rangeFirst + 1;
            x.bodyLimit = x.expected;
        } else {
            x.stream->restart(); // the whole body came instead
        }
    }
    if (x.stream) {
        x.start = x.stream->position();
        if (length >= 0) {
            x.stream->setSize(x.start + length);
            x.presized = true;
        }
    }
    x.lastReport = Clock::now() - ProgressInterval; // the first block is reported at once
    if (request->onBodyBegin) {
        try {
            request->onBodyBegin(length >= 0 ? length : 0);
        } catch (...) {
            x.handlerFailed = true;
            throw;
        }
    }
}

void HttpClient::Impl::body(const char* data, std::size_t size)
{
    const auto grown = x.written + static_cast<std::int64_t>(size);
    if (x.bodyLimit >= 0 && grown > x.bodyLimit)
        fail(Kind::Body, "body longer than the " + std::to_string(x.bodyLimit) + " bytes announced");
    if (x.text && limits.maxTextBytes > 0 && grown > limits.maxTextBytes)
        fail(Kind::Body, "page larger than the limit of " + sizeText(limits.maxTextBytes));
    if (x.stream)
        x.stream->write(data, size);
    else
        x.text->append(data, static_cast<qsizetype>(size));
    x.written = grown;
    reportProgress(false);
}

void HttpClient::Impl::checkBodyComplete(CURLcode rc) const
{
    if (rc != CURLE_OK && rc != CURLE_PARTIAL_FILE)
        return; // reported as it is
    const std::int64_t length = x.chunked ? -1 : answer.contentLength;
    if (rc == CURLE_PARTIAL_FILE && x.chunked)
        fail(Kind::Incomplete, "chunked body cut off before its last chunk after " + std::to_string(x.written) + " bytes");
    const std::int64_t wanted = length >= 0 ? length : x.expected;
    if (wanted >= 0 && x.written != wanted)
        fail(x.written < wanted ? Kind::Incomplete : Kind::Body,
             "body of " + std::to_string(x.written) + " bytes where " + std::to_string(wanted)
                        + " were announced");
}

void HttpClient::Impl::reportProgress(bool force)
{
    if (!request->onBodyProgress || x.handlerFailed || x.reported == x.written) {
        x.reportPending = false;
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!force && now - x.lastReport < ProgressInterval) {
        x.reportPending = true;
        return;
    }
    x.reportPending = false;
    x.reported = x.written;
    x.lastReport = now;
    try {
        request->onBodyProgress(x.written);
    } catch (...) {
        x.handlerFailed = true;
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
    d->x.lastByte = Clock::now();
    d->x.receivedBytes += static_cast<std::int64_t>(length);
    if (!d->x.deliver) {
        // The body of an answer that is not the caller's; a redirect's is read only so far.
        if (d->x.redirectBody) {
            if (!d->x.bodyBegan)
                d->x.redirectBodyBeganAt = d->x.lastByte;
            d->x.redirectBodyBytes += static_cast<std::int64_t>(length);
            if (d->limits.maxRedirectBodyBytes > 0 && d->x.redirectBodyBytes >= d->limits.maxRedirectBodyBytes) {
                d->x.redirectBodyDropped = true;
                d->x.bodyBegan = true;
                return 0; // ends the transfer; the redirect is followed on a new connection
            }
        }
        d->x.bodyBegan = true;
        return length;
    }
    d->x.bodyBegan = true;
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
    d->x.connected = true;
    d->x.lastByte = Clock::now(); // the silence is counted from here on
    d->x.speedWindowStart = d->x.lastByte;
    d->x.speedWindowBytes = d->x.receivedBytes;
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

HttpAnswer HttpClient::fetch(const HttpRequest& request, FileStream* body)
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
    }
    pauseWake.notify_all();
    curl_multi_wakeup(multi.get());
}

bool HttpClient::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(impl_->socketMutex);
    return !impl_->pauseWake.wait_for(lock, duration, [this] { return impl_->pauseAborted; });
}

void HttpClient::abort()
{
    impl_->shutDownSockets(true);
}

void HttpClient::closeConnection()
{
    impl_->shutDownSockets(false);
}

} // namespace sorvane
