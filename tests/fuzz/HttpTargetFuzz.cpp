// URL resolution on arbitrary text: the input is a base URL and a link, split at the
// first newline. What resolves must be an http or https URL with a well-formed request
// target on a host, and its URI must resolve back to the same URL.
#include "net/HttpTarget.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

using sorvane::HttpError;
using sorvane::HttpUrl;

namespace {

[[noreturn]] void failure(const char* what, const QString& base, const QString& link, const HttpUrl& url)
{
    // The fields are printed next to the URI so that a wrong split can be told from a wrong join.
    // In the last check of check() the URL shown is the one resolved the second time.
    std::fprintf(stderr, "%s\n  base \"%s\"\n  link \"%s\"\n  URI \"%s\" (host \"%s\", port %d, path \"%s\", "
                         "document \"%s\", params \"%s\")\n",
                 what, qUtf8Printable(base), qUtf8Printable(link), qUtf8Printable(url.uri()), qUtf8Printable(url.host),
                 url.port, qUtf8Printable(url.path), qUtf8Printable(url.document), qUtf8Printable(url.params));
    std::abort();
}

// Printable ASCII only: the request line cannot carry anything else.
bool requestLineSafe(const QString& s)
{
    // The test is per UTF-16 unit, so space, DEL and both halves of a surrogate pair are refused.
    // Quotes and angle brackets are printable but refused too.
    for (QChar c : s) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == u'"' || c == u'<' || c == u'>')
            return false;
    }
    return true;
}

// A null current means there is no base to resolve against. Only HttpError counts as a refusal;
// another exception leaves this function and ends the run.
std::optional<HttpUrl> resolve(const QString& target, const HttpUrl* current)
{
    try {
        return sorvane::HttpTarget::resolve(target, current);
    } catch (const HttpError&) {
        return std::nullopt; // refused: fine for arbitrary text
    }
}

void check(const HttpUrl& url, const QString& base, const QString& link)
{
    if (url.protocol != QLatin1String("http") && url.protocol != QLatin1String("https"))
        failure("not an http or https URL", base, link, url);
    if (url.host.isEmpty())
        failure("no host", base, link, url);
    if (url.port < 1 || url.port > 65535)
        failure("port out of range", base, link, url);
    // A lone "/" meets both conditions, an empty path neither. Together with the next check this
    // leaves one possible split: /a/b.html can only be "/a/" and "b.html".
    if (!url.path.startsWith(u'/') || !url.path.endsWith(u'/'))
        failure("folder part does not begin and end with /", base, link, url);
    if (url.document.contains(u'/'))
        failure("document holds a /", base, link, url);
    // The params are left out here because a further ? or a backslash may stand in them. A # may
    // not, as it would start a fragment, so the next check looks for it there.
    const QString path = url.path + url.document;
    if (path.contains(u'\\') || path.contains(u'?') || path.contains(u'#'))
        failure("path holds a backslash, ? or #", base, link, url);
    if (!requestLineSafe(path) || !requestLineSafe(url.params) || url.params.contains(u'#'))
        failure("request target cannot stand in a request line", base, link, url);

    // No base is given, so the URI has to be complete by itself.
    const std::optional<HttpUrl> again = resolve(url.uri(), nullptr);
    if (!again)
        failure("URI does not resolve", base, link, url);
    // Fields are compared as well as the URI, since two different splits could join to the same
    // text.
    if (again->protocol != url.protocol || again->host != url.host || again->port != url.port || again->path != url.path
        || again->document != url.document || again->params != url.params || again->uri() != url.uri())
        failure("URI resolves to another URL", base, link, *again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    // Without a newline the whole input is the link and the base is empty. Later newlines stay in
    // the link.
    const std::string_view baseBytes = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const std::string_view linkBytes = newline == std::string_view::npos ? input : input.substr(newline + 1);
    const QString base = QString::fromUtf8(baseBytes.data(), qsizetype(baseBytes.size()));
    const QString link = QString::fromUtf8(linkBytes.data(), qsizetype(linkBytes.size()));

    const std::optional<HttpUrl> current = resolve(base, nullptr);
    // The base came from arbitrary text as well, so it must keep the same rules before a link is
    // resolved against it.
    if (current)
        check(*current, QString(), base);
    // A refused base does not end the run: the link is then tried alone, which covers absolute
    // links.
    if (const std::optional<HttpUrl> url = resolve(link, current ? &*current : nullptr))
        check(*url, base, link);
    return 0;
}
