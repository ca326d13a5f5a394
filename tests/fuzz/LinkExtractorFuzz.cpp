// Link extraction on arbitrary markup (read as UTF-8, as a page body is decoded):
// the walk ends, every element has an upper-case name, only anchors carry an href,
// and the page's lines survive a join and split.
#include "catalogue/LinkExtractor.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void failure(const char* what, const QString& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, qUtf8Printable(detail));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const QStringList lines = sorvane::splitPageLines(page);
    const QString joined = sorvane::joinPageLines(lines);
    if (sorvane::splitPageLines(joined) != lines)
        failure("lines change on a join and split", joined);

    // A page past the parser's bounds fails with its reason, having taken no
    // more than them: 32 bytes a page byte, 320 a tag and 1 MiB.
    const QByteArray utf8 = joined.toUtf8();
    const std::size_t bound = 32 * static_cast<std::size_t>(utf8.size())
        + 320 * static_cast<std::size_t>(utf8.count('<')) + (std::size_t(1) << 20);
    try {
        const sorvane::PageCost cost = sorvane::walkPageElements(joined, [](const sorvane::PageElement& element) {
            if (element.tagName.isEmpty())
                failure("element without a name", QString());
            for (QChar c : element.tagName) {
                if (c >= u'a' && c <= u'z')
                    failure("element name not in upper case", element.tagName);
            }
            if (element.href && element.tagName != QLatin1String("A"))
                failure("href on an element that is no anchor", element.tagName);
        });
        if (cost.peakBytes > bound)
            failure("the parser passed its bound", QString::number(cost.peakBytes));
        // A cut page is read up to a place within it, an uncut one whole.
        if (cost.cut != (cost.readBytes < cost.pageBytes) || cost.readBytes > cost.pageBytes
            || cost.pageBytes != static_cast<std::size_t>(utf8.size()))
            failure("the bytes read do not match the cut", QString::number(cost.readBytes));
    } catch (const sorvane::PageUnreadable& e) {
        if (std::strlen(e.what()) == 0)
            failure("a page failed without a reason", QString());
        if (e.cost().peakBytes > bound)
            failure("the parser passed its bound", QString::number(e.cost().peakBytes));
    }
    return 0;
}
