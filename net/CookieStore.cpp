#include "net/CookieStore.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkCookie>

namespace sorvane {

namespace {

constexpr std::size_t HeaderNameBytes = sizeof("Cookie: ") - 1;

bool isAddress(const QString& host)
{
    return !host.isEmpty() && !QHostAddress(host).isNull();
}

// The host a cookie belongs to, without the leading dot of a Domain attribute.
QString hostKey(const QNetworkCookie& cookie)
{
    QString domain = cookie.domain();
    if (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    return domain.toLower();
}

// On an address a Domain attribute can only name the address itself (there
// are no parent domains of an address); the cookie is then one of that host
// alone. False when the cookie names another host.
bool keepToAddress(QNetworkCookie& cookie, const QString& host)
{
    if (cookie.domain().isEmpty())
        return true;
    if (hostKey(cookie) != host.toLower())
        return false;
    cookie.setDomain(QString()); // Qt then stores it for the host alone
    return true;
}

} // namespace

void CookieStore::store(const QByteArray& setCookie, const QUrl& url)
{
    const QString host = url.host();
    const bool address = isAddress(host);
    QList<QNetworkCookie> accepted;
    for (const QByteArray& line : setCookie.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(trimmed);
        for (QNetworkCookie& cookie : parsed) {
            // One cookie on the line is measured as received; several on one
            // line each by what Qt kept of it.
            const std::size_t size = parsed.size() == 1 ? static_cast<std::size_t>(trimmed.size())
                                                        : static_cast<std::size_t>(cookie.toRawForm().size());
            if (size > MaxCookieBytes)
                continue;
            if (address && !keepToAddress(cookie, host))
                continue;
            accepted.append(cookie);
        }
    }
    if (!accepted.isEmpty())
        setCookiesFromUrl(accepted, url);
}

QByteArray CookieStore::headerValue(const QUrl& url) const
{
    const QString host = url.host();
    const bool address = isAddress(host);
    QByteArray value;
    for (const QNetworkCookie& cookie : cookiesForUrl(url)) {
        if (address && hostKey(cookie) != host.toLower())
            continue;
        QByteArray pair = cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        // Never a line break into the request.
        pair.replace('\r', "").replace('\n', "");
        const std::size_t separator = value.isEmpty() ? 0 : 2;
        if (HeaderNameBytes + static_cast<std::size_t>(value.size()) + separator + static_cast<std::size_t>(pair.size())
            > MaxHeaderBytes)
            continue; // the cookies that still fit go on
        if (separator != 0)
            value += "; ";
        value += pair;
    }
    return value;
}

std::size_t CookieStore::count() const
{
    return static_cast<std::size_t>(allCookies().size());
}

std::size_t CookieStore::byteSize() const
{
    std::size_t bytes = 0;
    for (const QNetworkCookie& cookie : allCookies())
        bytes += static_cast<std::size_t>(cookie.name().size() + cookie.value().size());
    return bytes;
}

bool CookieStore::insertCookie(const QNetworkCookie& cookie)
{
    const bool deletion = !cookie.isSessionCookie() && cookie.expirationDate() < QDateTime::currentDateTimeUtc();
    if (!deletion) {
        QList<QNetworkCookie> all = allCookies();
        for (QNetworkCookie& existing : all) {
            if (existing.hasSameIdentifier(cookie)) {
                existing = cookie;
                setAllCookies(all);
                return true;
            }
        }
    }
    if (!QNetworkCookieJar::insertCookie(cookie))
        return false; // a deletion

    // A new cookie: the oldest of its host, then the oldest of all, make room.
    QList<QNetworkCookie> all = allCookies();
    const QString host = hostKey(cookie);
    std::size_t ofHost = 0;
    for (const QNetworkCookie& held : all)
        ofHost += hostKey(held) == host ? 1 : 0;
    bool changed = false;
    if (ofHost > MaxCookiesPerHost) {
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (hostKey(all[i]) == host) {
                all.removeAt(i);
                changed = true;
                break;
            }
        }
    }
    while (static_cast<std::size_t>(all.size()) > MaxCookies) {
        all.removeFirst();
        changed = true;
    }
    if (changed)
        setAllCookies(all);
    return true;
}

} // namespace sorvane
