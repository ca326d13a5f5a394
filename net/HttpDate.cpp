#include "net/HttpDate.h"

#include "core/Text.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <string>

namespace sorvane::HttpDate {

namespace {

// The position is the zero-based month that assemble() expects, so the order matters. In the day
// tables below, the parsers test membership alone.
constexpr std::array<std::string_view, 12> Months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> ShortDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> LongDays = {"monday", "tuesday", "wednesday", "thursday",
                                                      "friday", "saturday", "sunday"};

template <std::size_t N>
int indexOf(const std::array<std::string_view, N>& names, std::string_view word)
{
    for (std::size_t i = 0; i < N; ++i)
        if (Text::equalsIgnoringAsciiCase(word, names[i]))
            return static_cast<int>(i);
    return -1;
}

// A small cursor over the text; every reader consumes only what it accepts.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool atEnd() const { return i >= s.size(); }
    bool literal(char c)
    {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool spaces(std::size_t min = 1)
    {
        std::size_t n = 0;
        while (i < s.size() && s[i] == ' ') {
            ++i;
            ++n;
        }
        return n >= min;
    }
    std::string_view word()
    {
        std::size_t b = i;
        while (i < s.size() && Text::isAsciiAlpha(s[i]))
            ++i;
        return s.substr(b, i - b);
    }
    // Exactly minDigits..maxDigits decimal digits.
    bool number(int& out, std::size_t minDigits, std::size_t maxDigits)
    {
        std::size_t b = i;
        int v = 0;
        while (i < s.size() && i - b < maxDigits && std::isdigit(static_cast<unsigned char>(s[i])))
            v = v * 10 + (s[i++] - '0');
        if (i - b < minDigits || (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))) {
            i = b;
            return false;
        }
        out = v;
        return true;
    }
    bool time(int& h, int& m, int& sec)
    {
        return number(h, 2, 2) && literal(':') && number(m, 2, 2) && literal(':') && number(sec, 2, 2);
    }
};

// Offset east of UTC in seconds for the zones that internet dates use.
bool zoneOffset(Cursor& cursor, long& offset)
{
    if (cursor.i < cursor.s.size() && (cursor.s[cursor.i] == '+' || cursor.s[cursor.i] == '-')) {
        const bool negative = cursor.s[cursor.i++] == '-';
        int hhmm;
        if (!cursor.number(hhmm, 4, 4) || hhmm % 100 > 59 || hhmm / 100 > 23)
            return false;
        offset = (hhmm / 100 * 3600L + hhmm % 100 * 60L) * (negative ? -1 : 1);
        return true;
    }
    std::string_view z = cursor.word();
    struct Named { std::string_view name; int hours; };
    static constexpr Named zones[] = {{"gmt", 0}, {"utc", 0}, {"ut", 0}, {"z", 0},
                                      {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5},
                                      {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    for (const auto& zone : zones)
        if (Text::equalsIgnoringAsciiCase(z, zone.name)) {
            offset = zone.hours * 3600L;
            return true;
        }
    return false;
}

// The month is zero-based, so 1 is February. It indexes the table unchecked; assemble() tests the
// month before it calls.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : days[month];
}

// Days from 1970-01-01 of a proleptic Gregorian date (month 1..12).
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February belong to the year before. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy
    // 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Takes a zero-based month. Second 60 is accepted for leap seconds and counts as the first second
// of the next minute. The offset is subtracted because zones east of UTC are ahead: 12:00 at +0200
// is 10:00 UTC.
std::optional<long long> assemble(int year, int month, int day, int h, int m, int s, long offset)
{
    if (year < 1601 || year > 9999 || month < 0 || month > 11 || day < 1 || day > daysInMonth(year, month)
        || h > 23 || m > 59 || s > 60)
        return std::nullopt;
    return daysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400LL
        + h * 3600LL + m * 60LL + s - offset;
}

std::optional<long long> parseRfc1123(Cursor cursor)
{
    // [wkday ","] SP? DD SP Mon SP YYYY SP hh:mm:ss SP zone
    std::size_t save = cursor.i;
    std::string_view day = cursor.word();
    if (!day.empty()) {
        if (indexOf(ShortDays, day) < 0 || !cursor.literal(','))
            return std::nullopt;
        cursor.spaces(0);
    } else {
        cursor.i = save;
    }
    int d, y, h, m, s;
    long offset;
    if (!cursor.number(d, 1, 2) || !cursor.spaces())
        return std::nullopt;
    int month = indexOf(Months, cursor.word());
    if (month < 0 || !cursor.spaces() || !cursor.number(y, 4, 4) || !cursor.spaces() || !cursor.time(h, m, s)
        || !cursor.spaces() || !zoneOffset(cursor, offset))
        return std::nullopt;
    cursor.spaces(0);
    if (!cursor.atEnd())
        return std::nullopt;
    return assemble(y, month, d, h, m, s, offset);
}

std::optional<long long> parseRfc850(Cursor cursor)
{
    // weekday "," SP DD-Mon-YY SP hh:mm:ss SP GMT
    if (indexOf(LongDays, cursor.word()) < 0 || !cursor.literal(',') || !cursor.spaces())
        return std::nullopt;
    int d, y, h, m, s;
    long offset;
    if (!cursor.number(d, 2, 2) || !cursor.literal('-'))
        return std::nullopt;
    int month = indexOf(Months, cursor.word());
    if (month < 0 || !cursor.literal('-') || !cursor.number(y, 2, 2) || !cursor.spaces() || !cursor.time(h, m, s)
        || !cursor.spaces() || !zoneOffset(cursor, offset))
        return std::nullopt;
    cursor.spaces(0);
    if (!cursor.atEnd())
        return std::nullopt;
    y += y < 70 ? 2000 : 1900;
    return assemble(y, month, d, h, m, s, offset);
}

std::optional<long long> parseAsctime(Cursor cursor)
{
    // wkday SP Mon SP (DD | SP D) SP hh:mm:ss SP YYYY, always UTC
    if (indexOf(ShortDays, cursor.word()) < 0 || !cursor.spaces())
        return std::nullopt;
    int month = indexOf(Months, cursor.word());
    int d, y, h, m, s;
    if (month < 0 || !cursor.spaces() || !cursor.number(d, 1, 2) || !cursor.spaces() || !cursor.time(h, m, s)
        || !cursor.spaces() || !cursor.number(y, 4, 4))
        return std::nullopt;
    cursor.spaces(0);
    if (!cursor.atEnd())
        return std::nullopt;
    return assemble(y, month, d, h, m, s, 0);
}

} // namespace

std::optional<long long> parseUnixSeconds(std::string_view text)
{
    text = Text::trimSpacesAndTabs(text);
    if (text.empty())
        return std::nullopt;
    Cursor cursor{text};
    if (auto v = parseRfc1123(cursor))
        return v;
    if (auto v = parseRfc850(cursor))
        return v;
    return parseAsctime(cursor);
}

std::optional<std::chrono::sys_seconds> parse(std::string_view text)
{
    const auto seconds = parseUnixSeconds(text);
    if (!seconds)
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(*seconds));
}

std::string format(std::chrono::sys_seconds instant)
{
    using namespace std::chrono;
    // Starts at Sunday, unlike ShortDays, because c_encoding() numbers Sunday as 0. Fixed English
    // names keep the output independent of the locale.
    static constexpr std::array<std::string_view, 7> WeekDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor rounds down before 1970 too, so the time of day is never negative: -1 second gives
    // "Wed, 31 Dec 1969 23:59:59 GMT".
    const sys_days day = floor<days>(instant);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(instant - day);
    char buffer[64];
    // Passing data() to %s works because these views span whole string literals, which end in a
    // null character.
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  WeekDays[weekday(day).c_encoding()].data(), static_cast<unsigned>(date.day()),
                  MonthNames[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

} // namespace sorvane::HttpDate
