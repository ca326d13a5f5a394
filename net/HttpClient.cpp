#include "net/HttpClient.h"

#include "net/CookieStore.h"
#include "net/FileStream.h"
#include "net/HttpDate.h"
#include "net/HttpTarget.h"
#include "net/HttpText.h"

#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace sorvane {

namespace {

constexpr int RedirectLimit = 5;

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
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

HeaderList& append(HeaderList& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        throw HttpError("Out of memory");
    (void)list.release();
    list.reset(grown);
    return list;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Decimal 64-bit length; -1 when it is not one.
std::int64_t parseLength(std::string_view v)
{
    v = trim(v);
    if (v.empty() || v.size() > 19)
        return -1;
    std::int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n < 0 ? -1 : n;
}

// A header value as text: UTF-8 when it is valid UTF-8, else one character per byte.
QString headerText(std::string_view v)
{
    const QByteArray bytes(v.data(), static_cast<qsizetype>(v.size()));
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

struct HttpClient::Impl {
    explicit Impl(HttpClient& owner) : owner(owner) {}
    ~Impl() { curl.reset(); } // its close-socket callbacks still need the members below

    HttpClient& owner;
    HttpResponse response;
    HttpUrl url;
    bool haveUrl = false;
    bool handleRedirects = false;
    CookieStore cookies;
    std::string lastAuthority; // host:port of the last request
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Shared with Connected() and Disconnect() on other threads.
    mutable std::mutex socketMutex;
    std::set<curl_socket_t> sockets; // every socket libcurl holds open; closed only under socketMutex
    bool callRunning = false;
    bool freshConnection = false;   // the next request must not reuse a connection
    std::atomic<bool> cancelled{false}; // Disconnect() during the running call

    // The exchange in progress.
    struct Exchange {
        HttpUrl target;          // becomes URL once its answer arrives
        FileStream* stream = nullptr;
        QByteArray* text = nullptr;
        int code = -1;           // status of the answer being read
        std::string statusLine;
        bool headersDone = false; // the final answer's headers are complete
        bool chunked = false;
        bool deliver = false;     // body goes to the caller
        bool presized = false;
        std::int64_t start = 0;
        std::int64_t written = 0;
        std::exception_ptr error;
        std::optional<HttpProtocolError> rejectedInterim;
    } x;

    EasyHandle curl;

    void setup();
    void call(bool head, const QString& target, FileStream* stream, QByteArray* text);
    void exchange(const HttpUrl& target, bool head, bool fresh);
    void headerLine(std::string_view line);
    void beginBody();
    void body(const char* data, std::size_t size);
    [[noreturn]] void failCurl(CURLcode rc) const;

    template <typename T>
    void set(CURLoption option, T value)
    {
        const CURLcode rc = curl_easy_setopt(curl.get(), option, value);
        if (rc != CURLE_OK)
            throw HttpError(std::string("curl_easy_setopt: ") + curl_easy_strerror(rc));
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int onCloseSocket(void* self, curl_socket_t fd);
};

void HttpClient::Impl::setup()
{
    ensureCurlGlobal();
    curl.reset(curl_easy_init());
    if (!curl)
        throw HttpError("curl_easy_init failed");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http");
    set(CURLOPT_PROXY, ""); // direct connections only, whatever the environment says
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_MAXCONNECTS, 1L); // one connection, to the host of the last request
    set(CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, this);
    set(CURLOPT_CLOSESOCKETFUNCTION, &Impl::onCloseSocket);
    set(CURLOPT_CLOSESOCKETDATA, this);
}

void HttpClient::Impl::failCurl(CURLcode rc) const
{
    std::string message = curl_easy_strerror(rc);
    if (errorBuffer[0])
        message += std::string(": ") + errorBuffer;
    throw HttpError(message);
}

void HttpClient::Impl::call(bool head, const QString& target, FileStream* stream, QByteArray* text)
{
    bool fresh;
    {
        std::lock_guard lock(socketMutex);
        callRunning = true;
        cancelled = false;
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
    int redirects = 0;
    QString next = target;
    for (;;) {
        const HttpUrl resolved = HttpTarget::Resolve(next, haveUrl ? &url : nullptr);
        if (cancelled)
            throw HttpError("Connection closed by Disconnect");
        exchange(resolved, head, fresh);
        fresh = false;

        const int code = response.ResponseCode;
        if (code >= 200 && code < 300)
            return;
        if (code >= 300 && code < 400 && code != 304 && !response.Location.isEmpty()) {
            ++redirects;
            if (!handleRedirects)
                throw HttpProtocolError(x.statusLine, code);
            if (redirects >= RedirectLimit)
                return; // the answer at the limit is the result
            next = response.Location;
            if (code == 303)
                head = false;
            continue;
        }
        throw HttpProtocolError(x.statusLine, code);
    }
}

void HttpClient::Impl::exchange(const HttpUrl& target, bool head, bool fresh)
{
    FileStream* stream = x.stream;
    QByteArray* text = x.text;
    x = Exchange{};
    x.target = target;
    x.stream = stream;
    x.text = text;

    // The header lines in their fixed order. libcurl puts its own Host line first
    // and uses the first "Host" entry of this list in its place: the empty entry
    // removes it, so ours comes out second, where it belongs.
    const std::string host = target.Host.toStdString()
        + (target.Port != HttpTarget::DefaultPort(target.Protocol) ? ":" + std::to_string(target.Port) : std::string());
    HeaderList headers;
    append(headers, "Content-Type: text/html; charset=ISO-8859-1");
    append(headers, "Host:");
    append(headers, "Host: " + host);
    append(headers, "Accept: text/html, */*");
    append(headers, "User-Agent: Mozilla/3.0 (compatible; Indy Library)");
    const QByteArray cookie = cookies.headerValue(QUrl(target.URI()));
    if (!cookie.isEmpty())
        append(headers, "Cookie: " + cookie.toStdString());

    if (host != lastAuthority) {
        // A kept connection to another host or port is dropped, not left open beside the new one.
        std::lock_guard lock(socketMutex);
        for (const curl_socket_t fd : sockets)
            ::shutdown(fd, SHUT_RDWR);
        fresh = true;
    }
    lastAuthority = host;

    const std::string connectUrl = "http://" + host + "/";
    const std::string requestTarget = HttpTarget::RequestTarget(target).toStdString();
    set(CURLOPT_PROTOCOLS_STR, "http");
    set(CURLOPT_URL, connectUrl.c_str());
    set(CURLOPT_REQUEST_TARGET, requestTarget.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    if (head)
        set(CURLOPT_NOBODY, 1L);
    else
        set(CURLOPT_HTTPGET, 1L);
    // A HEAD answer has no body to frame, so libcurl need not judge its
    // Content-Length (it refuses one that is not a number); we read it ourselves.
    set(CURLOPT_IGNORE_CONTENT_LENGTH, head ? 1L : 0L);
    errorBuffer[0] = 0;

    const CURLcode rc = curl_easy_perform(curl.get());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, nullptr);

    if (x.presized) {
        // Cut the file back to what actually arrived.
        try {
            x.stream->setSize(x.start + x.written);
        } catch (...) {
            if (!x.error)
                x.error = std::current_exception();
        }
    }
    if (x.error)
        std::rethrow_exception(x.error);
    if (cancelled)
        throw HttpError("Connection closed by Disconnect");
    if (x.rejectedInterim)
        throw *x.rejectedInterim;
    if (rc != CURLE_OK)
        failCurl(rc);
    if (!x.headersDone)
        throw HttpError("No answer received");
}

void HttpClient::Impl::headerLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (x.headersDone)
        return; // trailer lines after a chunked body

    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        const std::size_t sp = line.find(' ');
        int code = -1;
        if (sp != std::string_view::npos) {
            const std::string_view digits = line.substr(sp + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                code = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
        }
        x.code = code;
        x.chunked = false;
        if (code == 100)
            return; // skipped: the final answer follows
        x.statusLine = std::string(line);
        // A new answer replaces the last one from its status line on, and URL
        // moves to the URL that gave it.
        response = HttpResponse{};
        response.ResponseCode = code;
        url = x.target;
        haveUrl = true;
        return;
    }
    if (x.code == 100)
        return;
    if (line.empty()) {
        if (x.code == 100)
            return;
        if (x.code >= 100 && x.code < 200) {
            // libcurl would wait for a final answer; for us this answer is final and rejected.
            x.rejectedInterim.emplace(x.statusLine, x.code);
            throw HttpError("interim answer"); // ends the transfer; rejectedInterim is reported
        }
        x.headersDone = true;
        if (x.code >= 200 && x.code < 300 && (x.stream || x.text))
            beginBody();
        return;
    }

    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "Location")) {
        response.Location = headerText(value);
    } else if (iequals(name, "Content-Length")) {
        response.ContentLength = parseLength(value);
    } else if (iequals(name, "Last-Modified")) {
        response.LastModified = HttpDate::ToDateTimeValue(value);
    } else if (iequals(name, "Content-Type")) {
        response.ContentType = QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
    } else if (iequals(name, "Transfer-Encoding")) {
        x.chunked = QByteArray(value.data(), static_cast<qsizetype>(value.size())).toLower().contains("chunked");
    } else if (iequals(name, "Set-Cookie")) {
        cookies.store(QByteArray(value.data(), static_cast<qsizetype>(value.size())), QUrl(x.target.URI()));
    }
}

void HttpClient::Impl::beginBody()
{
    x.deliver = true;
    const std::int64_t length = x.chunked ? -1 : response.ContentLength;
    if (x.stream) {
        x.start = x.stream->position();
        if (length >= 0) {
            x.stream->setSize(x.start + length);
            x.presized = true;
        }
    }
    if (owner.OnWorkBegin)
        owner.OnWorkBegin(length >= 0 ? length : 0);
}

void HttpClient::Impl::body(const char* data, std::size_t size)
{
    if (x.stream)
        x.stream->write(data, size);
    else
        x.text->append(data, static_cast<qsizetype>(size));
    x.written += static_cast<std::int64_t>(size);
    if (owner.OnWork)
        owner.OnWork(x.written);
}

size_t HttpClient::Impl::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* d = static_cast<Impl*>(self);
    const size_t length = size * count;
    if (d->cancelled)
        return 0;
    try {
        d->headerLine(std::string_view(data, length));
    } catch (...) {
        if (!d->x.rejectedInterim)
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
    if (!d->x.deliver)
        return length; // the body of an answer that is not the caller's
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
    // Under the lock, so that Disconnect() never shuts down a number reused meanwhile.
    std::lock_guard lock(d->socketMutex);
    d->sockets.erase(fd);
    return ::close(fd);
}

HttpClient::HttpClient() : d(std::make_unique<Impl>(*this))
{
    d->setup();
}

HttpClient::~HttpClient() = default;

QString HttpClient::Get(const QString& url)
{
    QByteArray body;
    d->call(false, url, nullptr, &body);
    if (!d->x.deliver)
        return {}; // the redirect answer at the limit
    return HttpText::Decode(body, d->response.ContentType.toLatin1());
}

void HttpClient::Get(const QString& url, FileStream& stream)
{
    d->call(false, url, &stream, nullptr);
}

void HttpClient::Head(const QString& url)
{
    d->call(true, url, nullptr, nullptr);
}

const HttpResponse& HttpClient::Response() const { return d->response; }

const HttpUrl& HttpClient::URL() const { return d->url; }

bool HttpClient::HandleRedirects() const { return d->handleRedirects; }

void HttpClient::SetHandleRedirects(bool on) { d->handleRedirects = on; }

int HttpClient::RedirectMaximum() const { return RedirectLimit; }

bool HttpClient::Connected() const
{
    std::lock_guard lock(d->socketMutex);
    for (const curl_socket_t fd : d->sockets) {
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

void HttpClient::Disconnect()
{
    std::lock_guard lock(d->socketMutex);
    // Only shutdown(): libcurl owns the descriptors and closes them itself. A blocked
    // transfer wakes up at once; a kept connection is seen as dead and replaced.
    for (const curl_socket_t fd : d->sockets)
        ::shutdown(fd, SHUT_RDWR);
    d->freshConnection = true;
    if (d->callRunning)
        d->cancelled = true;
}

} // namespace sorvane
