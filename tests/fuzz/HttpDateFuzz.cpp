// The HTTP date parser on arbitrary text: a date it accepts must print back, in the
// RFC 1123 form, as the same instant.
#include "net/HttpDate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Civil {
    long long year;
    unsigned month; // 1..12
    unsigned day;
};

// The inverse of days-from-civil (proleptic Gregorian calendar).
Civil civilFromDays(long long z)
{
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day is the
    // last of its year, and the month lengths before it never vary.
    z += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative z is
    // lowered first: -1 gives era -1 and doe 146096, never a negative day.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. The last day of an era shows the edge:
    // (146096 - 100 + 4 - 1) / 365 is 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and each run of five from there has 153 days. For 1970-01-01,
    // doy is 306, so mp is 10, d is 1 and m is 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year, so the calendar year is one higher: 369 + 4 *
    // 400 + 1 = 1970.
    return {static_cast<long long>(yoe) + era * 400 + (m <= 2), m, d};
}

std::string rfc1123(long long seconds)
{
    static const char* const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}; // 1970-01-01 was a Thursday
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long long dayNumber = seconds / 86400;
    long long rest = seconds % 86400;
    // Rounds down for times before 1970: -1 second becomes day -1 and 86399 seconds, which is
    // 23:59:59 on Wednesday, 31 December 1969.
    if (rest < 0) {
        rest += 86400;
        --dayNumber;
    }
    const Civil civil = civilFromDays(dayNumber);
    const long long weekday = ((dayNumber % 7) + 7) % 7;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT", days[weekday], civil.day,
                  months[civil.month - 1], civil.year, rest / 3600, rest / 60 % 60, rest % 60);
    return text;
}

[[noreturn]] void failure(const char* what, std::string_view input, const std::string& detail)
{
    // The input has no terminating zero, so its length must go with it.
    std::fprintf(stderr, "%s: input \"%.*s\", %s\n", what, int(input.size()), input.data(), detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto seconds = sorvane::HttpDate::parseUnixSeconds(text);
    const auto instant = sorvane::HttpDate::parse(text);
    // Both parse functions must refuse the same texts, and agree on the seconds of those they
    // accept.
    if (!seconds) {
        if (instant)
            failure("a text that is no date gave an instant", text, std::to_string(instant->time_since_epoch().count()));
        return 0;
    }
    if (!instant || instant->time_since_epoch().count() != *seconds)
        failure("the instant differs from the seconds", text, std::to_string(*seconds));
    // A zone offset can carry the first or last accepted year past its edge.
    const long long year = civilFromDays(*seconds / 86400 - (*seconds % 86400 < 0)).year;
    // Skips only the printing checks; the two parsers have already been compared. Within these
    // bounds the year fits the four digits that rfc1123 prints.
    if (year < 1601 || year > 9999)
        return 0;
    const std::string printed = rfc1123(*seconds);
    if (sorvane::HttpDate::format(*instant) != printed)
        failure("the date is formatted otherwise", text, sorvane::HttpDate::format(*instant) + " instead of " + printed);
    const auto again = sorvane::HttpDate::parseUnixSeconds(printed);
    if (!again || *again != *seconds)
        failure("a date does not print back as itself", text,
                printed + " -> " + (again ? std::to_string(*again) : std::string("nothing")) + " instead of "
                    + std::to_string(*seconds));
    return 0;
}
