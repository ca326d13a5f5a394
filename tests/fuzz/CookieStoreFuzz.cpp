// The cookie store on arbitrary Set-Cookie lines from a few hosts (names and
// addresses): whatever is set, the store keeps its bounds, the Cookie header
// stays within its size and holds no line break, and a cookie set by an
// address is only ever sent to that address.
#include "net/CookieStore.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

const std::array<const char*, 8> Urls = {
    "http://127.0.0.1/", "http://10.0.0.1/a/", "http://8.0.0.1/", "http://[::1]/",
    "http://site.example/", "http://www.site.example/x/", "http://other.example/", "https://site.example/s/",
};

[[noreturn]] void failure(const char* what, const QByteArray& detail)
{
    std::fprintf(stderr, "%s: %.*s\n", what, int(std::min<qsizetype>(detail.size(), 400)), detail.constData());
    std::abort();
}

class InspectedStore : public sorvane::CookieStore {
public:
    using sorvane::CookieStore::allCookies;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InspectedStore store;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Each line: its first byte picks the host that sets it, the rest is the header value.
    for (const QByteArray& line : input.split('\n')) {
        if (line.isEmpty())
            continue;
        const QUrl url(QString::fromLatin1(Urls[static_cast<unsigned char>(line[0]) % Urls.size()]));
        store.store(line.mid(1), url);
    }
    const QList<QNetworkCookie> all = store.allCookies();
    if (static_cast<std::size_t>(all.size()) > sorvane::CookieStore::MaxCookies)
        failure("too many cookies", QByteArray::number(all.size()));
    std::map<QString, std::size_t> perHost;
    for (const QNetworkCookie& cookie : all) {
        QString host = cookie.domain();
        if (host.startsWith(QLatin1Char('.')))
            host.remove(0, 1);
        if (++perHost[host.toLower()] > sorvane::CookieStore::MaxCookiesPerHost)
            failure("too many cookies on one host", host.toUtf8());
    }
    for (const char* text : Urls) {
        const QUrl url(QString::fromLatin1(text));
        const QByteArray header = store.headerValue(url);
        if (static_cast<std::size_t>(header.size()) + 8 > sorvane::CookieStore::MaxHeaderBytes)
            failure("Cookie header too long", QByteArray::number(header.size()));
        if (header.contains('\r') || header.contains('\n'))
            failure("line break in the Cookie header", header);
        if (!QHostAddress(url.host()).isNull()) {
            for (const QNetworkCookie& cookie : store.cookiesForUrl(url)) {
                QString domain = cookie.domain();
                if (domain.startsWith(QLatin1Char('.')))
                    domain.remove(0, 1);
                if (domain.compare(url.host(), Qt::CaseInsensitive) != 0 && header.contains(cookie.name() + '='))
                    failure("a cookie of another host sent to an address", cookie.toRawForm());
            }
        }
    }
    return 0;
}
