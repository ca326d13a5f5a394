// The parser of internet dates (Last-Modified) and the form the client sends (If-Modified-Since).
#include "net/HttpDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace sorvane {
namespace {

// Checks HttpDate in both directions: texts become seconds since the Unix epoch through
// parseUnixSeconds and parse, and instants become text through format. The accepted and rejected
// tables run through both parsing calls, so the two must agree on every row. Each row runs under
// SCOPED_TRACE, which puts its text into a failure message. The tests share no state and can run
// in any order.
TEST(HttpDate, AcceptedForms)
{
    constexpr long long nov6 = 784111777; // 1994-11-06 08:49:37 UTC
    struct Case {
        const char* text;
        long long seconds;
    };
    // Zoned rows are converted to UTC: 17:49:37 +0900 less nine hours, 03:19:37 -0530 plus five
    // and a half, and 03:49:37 EST plus five all give 08:49:37. The 1969 row expects -1 as a real
    // instant, one second before the epoch, so failure has to show as an empty optional and not as
    // a negative number.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
        {"Sun Nov  6 08:49:37 1994", nov6},
        {"Sun Nov 06 08:49:37 1994", nov6},
        {"sun, 06 nov 1994 08:49:37 gmt", nov6},
        {"Sun, 6 Nov 1994 08:49:37 GMT", nov6},
        {"06 Nov 1994 08:49:37 GMT", nov6},
        {"Sun, 06 Nov 1994 08:49:37 UTC", nov6},
        {"Sun, 06 Nov 1994 08:49:37 UT", nov6},
        {"Sun, 06 Nov 1994 08:49:37 +0000", nov6},
        {"Sun, 06 Nov 1994 17:49:37 +0900", nov6},
        {"Sun, 06 Nov 1994 03:19:37 -0530", nov6},
        {"Sun, 06 Nov 1994 03:49:37 EST", nov6},
        {"Sun, 06 Nov 1994 00:49:37 PST", nov6},
        {"  Sun, 06 Nov 1994 08:49:37 GMT  ", nov6},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Sat, 04 Apr 2020 01:00:00 GMT", 1585962000},
        {"Saturday, 04-Apr-20 01:00:00 GMT", 1585962000},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<long long> v = HttpDate::parseUnixSeconds(c.text);
        // The assertion must come before the dereference, which is undefined on an empty optional.
        // It leaves the whole test, so later rows do not run after a failure here.
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.seconds);
        const std::optional<std::chrono::sys_seconds> t = HttpDate::parse(c.text);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->time_since_epoch().count(), c.seconds);
    }
}

// The old (RFC 850) form's two-digit years: 00-69 are 2000-2069, 70-99 are
// 1970-1999; the cases sit at both ends of each range and around 50.
TEST(HttpDate, TwoDigitYearsOfTheOldForm)
{
    struct Case {
        const char* text;
        long long seconds;
    };
    // Rows 31-Dec-49 and 01-Jan-50 lie exactly 86400 seconds apart, so no century jump happens at
    // 50. From 69 to 70 the year falls from 2069 back to 1970, where noon on the first day is 12 *
    // 3600 = 43200.
    const Case cases[] = {
        {"Saturday, 01-Jan-00 12:00:00 GMT", 946728000},   // 2000
        {"Friday, 31-Dec-49 12:00:00 GMT", 2524564800},    // 2049
        {"Saturday, 01-Jan-50 12:00:00 GMT", 2524651200},  // 2050
        {"Tuesday, 31-Dec-69 12:00:00 GMT", 3155716800},   // 2069
        {"Thursday, 01-Jan-70 12:00:00 GMT", 43200},       // 1970
        {"Friday, 31-Dec-99 12:00:00 GMT", 946641600},     // 1999
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing whole optionals makes an empty result a plain mismatch, so the remaining rows
        // still run.
        EXPECT_EQ(HttpDate::parseUnixSeconds(c.text), std::optional<long long>(c.seconds));
    }
}

TEST(HttpDate, PreferredForm)
{
    struct Case {
        long long seconds;
        const char* text;
    };
    const Case cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {1585962000, "Sat, 04 Apr 2020 01:00:00 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {951825600, "Tue, 29 Feb 2000 12:00:00 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::chrono::sys_seconds instant{std::chrono::seconds{c.seconds}};
        EXPECT_EQ(HttpDate::format(instant), c.text);
        // The round trip loses nothing because the instant holds whole seconds, the finest unit
        // the text carries. An empty parse result compares unequal to the instant and fails too.
        EXPECT_EQ(HttpDate::parse(HttpDate::format(instant)), instant);
    }
}

TEST(HttpDate, RejectedTexts)
{
    // Most rows break one detail of a form accepted above. The year 1900 divides by 100 but not by
    // 400, so it has no 29 February, while 2000 has one. A one-digit day passes in the comma form
    // with spaces but not in the hyphenated one. Blanks may follow the zone, but other text may
    // not, including a line break with another header.
    const char* cases[] = {
        "",
        "   ",
        "garbage",
        "1994-11-06T08:49:37Z",
        "Sun, 06 Nov 1994 08:49:37",        // no zone
        "Sun, 06 Nov 1994 08:49 GMT",       // no seconds
        "Sun, 06 Nov 94 08:49:37 GMT",      // two-digit year in the RFC 1123 form
        "Sun, 06 Foo 1994 08:49:37 GMT",    // month
        "Xyz, 06 Nov 1994 08:49:37 GMT",    // weekday
        "Sun, 32 Nov 1994 08:49:37 GMT",    // day
        "Sun, 31 Nov 1994 08:49:37 GMT",
        "Mon, 29 Feb 1900 08:49:37 GMT",    // not a leap year
        "Sun, 06 Nov 1994 24:00:00 GMT",    // hour
        "Sun, 06 Nov 1994 08:60:00 GMT",    // minute
        "Sun, 06 Nov 1994 08:49:37 XYZ",    // zone
        "Sun, 06 Nov 1994 08:49:37 +2500",
        "Sun, 06 Nov 1994 08:49:37 GMT extra",
        "Sun, 06 Nov 19945 08:49:37 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT",
        "Sun 06 Nov 1994 08:49:37 GMT",     // comma missing
        "Sunday, 06-Nov-1994 08:49:37 GMT", // four-digit year in the RFC 850 form
        "Sunday, 6-Nov-94 08:49:37 GMT",
        "Sun Nov  6 08:49:37",              // asctime without year
        "Sun Nov  6 08:49:37 1994 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT\r\nX: y",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(HttpDate::parseUnixSeconds(c).has_value());
        EXPECT_FALSE(HttpDate::parse(c).has_value());
    }
}

} // namespace
} // namespace sorvane
