/*
 * Decides whether a partial answer may be appended to the bytes already held. The checks run from
 * the version over the range to the announced length, and the first one that fails returns its
 * reason as text. The later checks rely on the earlier ones.
 */
#include "net/PartialAnswer.h"

#include "net/HttpDate.h"

namespace sorvane {

namespace {

std::string rangeText(const HttpAnswer& answer)
{
    return std::to_string(answer.rangeFirst) + "-" + std::to_string(answer.rangeLast) + "/"
        + std::to_string(answer.rangeLength);
}

} // namespace

bool namesEntityTag(const QString& ifRange)
{
    return ifRange.startsWith(QLatin1Char('"'));
}

std::string partialAnswerProblem(const RangeAsked& asked, const HttpAnswer& answer, std::int64_t bodyLength)
{
    if (asked.ifRange.isEmpty())
        return "a part was sent where no version was named";
    if (namesEntityTag(asked.ifRange)) {
        // A strong comparison: a weak tag never matches.
        if (answer.etag != asked.ifRange)
            return "the part is of another version (ETag " + (answer.etag.isEmpty() ? std::string("none")
                                                                                     : answer.etag.toStdString())
                + ", not " + asked.ifRange.toStdString() + ")";
    } else {
        // Dates are compared as parsed values, not as text. An If-Range that does not parse or an
        // answer without Last-Modified proves nothing about the version and is refused.
        const auto sent = HttpDate::parse(asked.ifRange.toStdString());
        if (!sent || !answer.lastModified || *answer.lastModified != *sent)
            return "the part is of another version (not dated " + asked.ifRange.toStdString() + ")";
    }
    if (answer.rangeFirst != asked.from || answer.rangeLength < 0 || answer.rangeLast != answer.rangeLength - 1)
        return "the answer holds bytes " + rangeText(answer) + ", not the rest from byte " + std::to_string(asked.from);
    if (asked.total < 0 || answer.rangeLength != asked.total)
        return "the answer holds bytes " + rangeText(answer) + " of a file of another length than "
            + std::to_string(asked.total) + " bytes";
    // Both ends are inclusive, hence the + 1: asked from byte 500 of 1000, the range is
    // 500-999/1000 and the body must announce 500 bytes.
    const std::int64_t rest = answer.rangeLast - answer.rangeFirst + 1;
    if (bodyLength >= 0 && bodyLength != rest)
        return "the answer announces " + std::to_string(bodyLength) + " bytes for the " + std::to_string(rest)
            + " bytes of " + rangeText(answer);
    return {};
}

} // namespace sorvane
