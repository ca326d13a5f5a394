#include "net/HttpHeaders.h"

#include "core/Text.h"
#include "net/HttpDate.h"
#include "net/HttpStatus.h"

#include <QStringDecoder>

#include <algorithm>

namespace sorvane::HttpHeaders {

namespace {

constexpr std::size_t MaxDigits = 19; // the most an int64 has
constexpr std::string_view BytesUnit = "bytes ";

} // namespace

bool isStatusLine(std::string_view line)
{
    return line.size() >= 5 && line.substr(0, 5) == "HTTP/";
}

int statusCode(std::string_view line)
{
    if (!isStatusLine(line))
        return -1;
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos)
        return -1;
    const std::string_view digits = line.substr(sp + 1, 3);
    if (digits.size() != 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

std::optional<std::pair<std::string_view, std::string_view>> field(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return std::make_pair(Text::trimSpacesAndTabs(line.substr(0, colon)), Text::trimSpacesAndTabs(line.substr(colon + 1)));
}

std::int64_t length(std::string_view v)
{
    v = Text::trimSpacesAndTabs(v);
    if (v.empty() || v.size() > MaxDigits)
        return -1;
    std::int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return -1;
        if (n > (INT64_MAX - (c - '0')) / 10)
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

ContentLength contentLength(std::string_view v)
{
    ContentLength result;
    bool first = true;
    for (;;) {
        const std::size_t comma = v.find(',');
        const std::int64_t n = length(v.substr(0, comma));
        if (n < 0)
            return {};
        if (!first && n != result.value) {
            result.conflicting = true;
            result.first = result.value;
            result.second = n;
            return result;
        }
        result.value = n;
        first = false;
        if (comma == std::string_view::npos)
            return result;
        v.remove_prefix(comma + 1);
    }
}

std::optional<ContentRange> contentRange(std::string_view v)
{
    if (v.size() < BytesUnit.size() || !Text::equalsIgnoringAsciiCase(v.substr(0, BytesUnit.size()), BytesUnit))
        return std::nullopt;
    v.remove_prefix(BytesUnit.size());
    const std::size_t dash = v.find('-');
    const std::size_t slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    return ContentRange {length(v.substr(0, dash)), length(v.substr(dash + 1, slash - dash - 1)), length(v.substr(slash + 1))};
}

std::optional<std::chrono::seconds> retryAfter(std::string_view v, std::chrono::sys_seconds now)
{
    if (const std::int64_t n = length(v); n >= 0)
        return std::chrono::seconds(n);
    const auto date = HttpDate::parse(Text::trimSpacesAndTabs(v));
    if (!date)
        return std::nullopt;
    return std::max(std::chrono::seconds(0), *date - now);
}

bool isFollowableRedirect(int code, const QString& location)
{
    return HttpStatus::isRedirect(code) && !location.isEmpty();
}

QString text(std::string_view v)
{
    const QByteArray bytes(v.data(), static_cast<qsizetype>(v.size()));
    // Stateless: a sequence cut off at the end is an error, not held back for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decoded;
}

} // namespace sorvane::HttpHeaders
