#include "net/HttpTarget.h"

#include "core/Text.h"

#include <QStringList>

namespace sorvane::HttpTarget {

namespace {

[[noreturn]] void fail(const QString& why, const QString& url)
{
    throw HttpError((why + ": " + url).toStdString());
}

// Length of "scheme:" at the start, or 0.
qsizetype schemeLength(const QString& s)
{
    if (s.isEmpty() || !Text::isAsciiAlpha(s[0].unicode()))
        return 0;
    for (qsizetype i = 1; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c == ':')
            return i + 1;
        const bool ok = Text::isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok)
            return 0;
    }
    return 0;
}

bool isHex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986 section 5.2.4.
QString removeDotSegments(const QString& path)
{
    QStringList out;
    const QStringList segments = path.split('/');
    // The path must begin with "/", so segment 0 is the empty text before it and is skipped.
    // "/a/b/../c" collects a and b, drops b, adds c and gives "/a/c"; a ".." with nothing left to
    // drop is ignored.
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString& seg = segments[i];
        const bool last = i == segments.size() - 1;
        if (seg == ".") {
            // A final "." or ".." names a folder; the empty segment keeps its closing slash, so
            // "/a/b/.." becomes "/a/".
            if (last)
                out.append(QString());
        } else if (seg == "..") {
            if (!out.isEmpty())
                out.removeLast();
            if (last)
                out.append(QString());
        } else {
            out.append(seg);
        }
    }
    return "/" + out.join('/');
}

void setPathAndQuery(HttpUrl& url, const QString& path, const QString& query)
{
    const QString rooted = path.isEmpty() ? QStringLiteral("/") : path;
    const qsizetype slash = rooted.lastIndexOf('/');
    url.path = rooted.left(slash + 1);
    url.document = rooted.mid(slash + 1);
    url.params = query;
}

// host [":" port] after the userinfo has been removed.
void parseAuthority(HttpUrl& url, QString authority, const QString& whole)
{
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    QString host = authority;
    QString port;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            fail("Invalid host", whole);
        host = authority.left(close + 1);
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                fail("Invalid host", whole);
            port = rest.mid(1);
        }
        for (qsizetype i = 1; i + 1 < host.size(); ++i) {
            const char16_t c = host[i].unicode();
            if (!(isHex(c) || c == ':' || c == '.'))
                fail("Invalid host", whole);
        }
        if (host.size() < 3)
            fail("Invalid host", whole);
    } else {
        const qsizetype colon = authority.indexOf(':');
        if (colon >= 0) {
            host = authority.left(colon);
            port = authority.mid(colon + 1);
        }
        if (host.isEmpty())
            fail("URL without host", whole);
        for (QChar ch : host) {
            const char16_t c = ch.unicode();
            const bool ok = Text::isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
            if (!ok)
                fail("Invalid host", whole);
        }
    }
    url.host = host;
    url.port = defaultPort(url.protocol);
    if (!port.isEmpty()) {
        bool ok = false;
        const int value = port.toInt(&ok);
        if (!ok || value < 1 || value > 65535 || port.size() > 5 || !port[0].isDigit())
            fail("Invalid port", whole);
        url.port = value;
    }
}

} // namespace

int defaultPort(const QString& protocol)
{
    return protocol.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

QString slashesFromBackslashes(const QString& url)
{
    QString mended = url;
    qsizetype from = 0;
    const qsizetype scheme = schemeLength(mended);
    if (scheme > 0) {
        const qsizetype slashes = mended.indexOf(QLatin1String("//"), scheme);
        if (slashes != scheme)
            return mended;
        from = scheme + 2;
    }
    for (qsizetype i = from; i < mended.size(); ++i) {
        if (mended[i] == '?' || mended[i] == '#')
            break;
        if (mended[i] == '\\')
            mended[i] = '/';
    }
    return mended;
}

QString encodeForRequestLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        // Unsigned, because a negative char would pass the test for controls and index hex out of
        // bounds. "é" arrives as the bytes C3 A9 and leaves as "%C3%A9"; "%" itself passes, so
        // encoding twice changes nothing more.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') {
            out += '%';
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        } else {
            out += QLatin1Char(static_cast<char>(c));
        }
    }
    return out;
}

HttpUrl resolve(const QString& target, const HttpUrl* current)
{
    // Blanks and control characters around a link are not part of it.
    QString link = slashesFromBackslashes(Text::trimControlAndBlanks(target));

    const qsizetype hash = link.indexOf('#');
    if (hash >= 0)
        link.truncate(hash);
    QString query;
    bool hasQuery = false;
    const qsizetype question = link.indexOf('?');
    if (question >= 0) {
        query = link.mid(question + 1);
        hasQuery = true;
        link.truncate(question);
    }

    HttpUrl url;
    url.protocol = QStringLiteral("http");
    const qsizetype scheme = schemeLength(link);
    if (scheme > 0) {
        const QString protocol = link.left(scheme - 1).toLower();
        if (protocol != QLatin1String("http") && protocol != QLatin1String("https"))
            fail("Unsupported protocol \"" + protocol + "\"", target);
        url.protocol = protocol;
        if (link.mid(scheme, 2) != QLatin1String("//"))
            fail("URL without host", target);
        link = link.mid(scheme); // a network-path reference from here on
    }

    if (link.startsWith(QLatin1String("//"))) {
        if (scheme == 0 && current && !current->protocol.isEmpty())
            url.protocol = current->protocol.toLower(); // a network-path reference keeps the scheme
        const qsizetype slash = link.indexOf('/', 2);
        parseAuthority(url, slash < 0 ? link.mid(2) : link.mid(2, slash - 2), target);
        const QString path = slash < 0 ? QString() : link.mid(slash);
        setPathAndQuery(url, encodeForRequestLine(scheme > 0 ? path : removeDotSegments(path.isEmpty() ? "/" : path)),
                        encodeForRequestLine(query));
        return url;
    }

    if (!current || current->host.isEmpty())
        fail("URL without scheme or host", target);
    url.protocol = current->protocol;
    url.host = current->host;
    url.port = current->port;
    if (link.isEmpty()) {
        // No path: the folder of the current URL, or its document with new parameters.
        if (hasQuery)
            setPathAndQuery(url, current->path + current->document, encodeForRequestLine(query));
        else
            setPathAndQuery(url, current->path, QString());
        return url;
    }
    const QString path = link.startsWith('/') ? link : current->path + link;
    setPathAndQuery(url, encodeForRequestLine(removeDotSegments(path)), encodeForRequestLine(query));
    return url;
}

QString requestTarget(const HttpUrl& url)
{
    QString target = url.path + url.document;
    if (!url.params.isEmpty())
        target += '?' + url.params;
    return target;
}

// A change from http to https passes. Protocols are compared as stored; resolve puts a scheme it
// reads into lower case first.
void refuseDowngrade(const HttpUrl& from, const HttpUrl& to)
{
    if (from.protocol == QLatin1String("https") && to.protocol != QLatin1String("https"))
        throw HttpError("redirect from https to http refused: " + to.uri().toStdString());
}

} // namespace sorvane::HttpTarget

namespace sorvane {

QString HttpUrl::uri() const
{
    QString text = protocol + "://" + host;
    if (port != HttpTarget::defaultPort(protocol))
        text += ':' + QString::number(port);
    text += HttpTarget::requestTarget(*this);
    return text;
}

} // namespace sorvane
