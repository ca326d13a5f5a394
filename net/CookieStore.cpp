#include "net/CookieStore.h"

#include <QDateTime>
#include <QNetworkCookie>

namespace sorvane {

void CookieStore::store(const QByteArray& setCookie, const QUrl& url)
{
    const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(setCookie);
    if (!parsed.isEmpty())
        setCookiesFromUrl(parsed, url);
}

QByteArray CookieStore::headerValue(const QUrl& url) const
{
    QByteArray value;
    for (const QNetworkCookie& cookie : cookiesForUrl(url)) {
        if (!value.isEmpty())
            value += "; ";
        value += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    // Never a line break into the request.
    value.replace('\r', "").replace('\n', "");
    return value;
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
    return QNetworkCookieJar::insertCookie(cookie);
}

} // namespace sorvane
