#pragma once

#include <QByteArray>
#include <QNetworkCookieJar>
#include <QUrl>

namespace sorvane {

// The client's cookies for its lifetime, in memory. Qt does the parsing and the
// matching; a replaced cookie keeps its place, so the Cookie line lists cookies
// of equal path length in the order they were first set.
class CookieStore : public QNetworkCookieJar {
public:
    // One Set-Cookie header value received for url.
    void store(const QByteArray& setCookie, const QUrl& url);
    // "a=1; b=2" for the cookies that match url, or empty.
    QByteArray headerValue(const QUrl& url) const;

protected:
    bool insertCookie(const QNetworkCookie& cookie) override;
};

} // namespace sorvane
