#pragma once

#include <QByteArray>
#include <QNetworkCookieJar>
#include <QUrl>

#include <cstddef>

namespace sorvane {

// The client's cookies for its lifetime, in memory. Qt does the parsing and the
// matching; a replaced cookie keeps its place, so the Cookie line lists cookies
// of equal path length in the order they were first set.
//
// A site cannot make the store grow without end: a cookie larger than
// MaxCookieBytes (name, value and attributes as received) is not taken, a host
// keeps at most MaxCookiesPerHost and the store MaxCookies (the oldest go
// first), and the Cookie header stays within MaxHeaderBytes. On a host that is
// an IP address a Domain attribute only ever names that same address.
class CookieStore : public QNetworkCookieJar {
public:
    static constexpr std::size_t MaxCookieBytes = 4096;
    static constexpr std::size_t MaxCookiesPerHost = 50;
    static constexpr std::size_t MaxCookies = 3000;
    // The whole header line, "Cookie: " included.
    static constexpr std::size_t MaxHeaderBytes = 8192;

    // One Set-Cookie header value received for url.
    void store(const QByteArray& setCookie, const QUrl& url);
    // "a=1; b=2" for the cookies that match url, or empty.
    QByteArray headerValue(const QUrl& url) const;

    // What the store holds: the number of cookies and their bytes (name and value).
    std::size_t count() const;
    std::size_t byteSize() const;

protected:
    bool insertCookie(const QNetworkCookie& cookie) override;
};

} // namespace sorvane
