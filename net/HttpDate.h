#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::HttpDate {

// Seconds since 1970-01-01 00:00 UTC of an internet date in RFC 1123
// ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT")
// or asctime ("Sun Nov  6 08:49:37 1994") form; nothing for any other text.
std::optional<long long> parseUnixSeconds(std::string_view text);

// The same instant as a time point; nothing for a text that is not such a date.
std::optional<std::chrono::sys_seconds> parse(std::string_view text);

// The preferred form of an HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format(std::chrono::sys_seconds instant);

} // namespace sorvane::HttpDate
