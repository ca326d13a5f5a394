#pragma once

#include "net/HttpAnswer.h"

#include <QString>

#include <cstdint>
#include <string>

namespace sorvane {

// What a resumed GET asked for: the rest of a body from byte `from`, of the
// version named in If-Range, whose whole length the first answer gave.
struct RangeAsked {
    std::int64_t from = -1;
    std::int64_t total = -1;
    QString ifRange; // a strong ETag (quoted) or an HTTP date
};

// Why a 206 answer is not the rest asked for: empty when it is. It must name
// the same version (its ETag equals the strong ETag sent, or its Last-Modified
// the date sent), its Content-Range must run from the asked byte to total - 1
// of the same total, and its body length (-1: not announced) must be that
// range's. Anything else would join two versions of the file.
std::string partialAnswerProblem(const RangeAsked& asked, const HttpAnswer& answer, std::int64_t bodyLength);

// Whether If-Range names the version by an ETag rather than a date.
bool namesEntityTag(const QString& ifRange);

} // namespace sorvane
