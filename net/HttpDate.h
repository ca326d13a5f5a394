#pragma once

#include <optional>
#include <string_view>

namespace sorvane::HttpDate {

// Seconds since 1970-01-01 00:00 UTC of an internet date in RFC 1123
// ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT")
// or asctime ("Sun Nov  6 08:49:37 1994") form; nothing for any other text.
std::optional<long long> parseUnixSeconds(std::string_view text);

// The same instant as a date-time value in local time (zone offset in force now);
// 0 when the text is not such a date.
double toDateTimeValue(std::string_view text);

} // namespace sorvane::HttpDate
