// The header parsers and the named statuses, without a socket.

#include "net/HttpDate.h"
#include "net/HttpHeaders.h"
#include "net/HttpStatus.h"

#include <gtest/gtest.h>

namespace {

namespace HttpHeaders = sorvane::HttpHeaders;
namespace HttpStatus = sorvane::HttpStatus;
using namespace std::chrono_literals;

// Feeds literal header text to the HttpHeaders parsers and status codes to the HttpStatus
// predicates, comparing the results with tables of expected values. Malformed input is reported in
// the return value: -1 from the parsers that yield plain numbers, an empty optional from those
// that yield a field, a range or a wait. No test depends on another or on the system clock.
TEST(HttpHeadersTest, StatusLines)
{
    const std::vector<std::pair<std::string_view, int>> cases = {
        {"HTTP/1.1 200 OK", 200},      {"HTTP/1.0 404 Not Found", 404}, {"HTTP/1.1 206", 206},
        {"HTTP/1.1 20 OK", -1},        {"HTTP/1.1 2x0 OK", -1},         {"HTTP/1.1", -1},
        {"HTTP/2 503 Busy", 503},      {"HTTP/1.1  200 OK", -1},        {"http/1.1 200 OK", -1},
        {"Content-Length: 5", -1},
    };
    for (const auto& [line, code] : cases) {
        SCOPED_TRACE(std::string(line));
        EXPECT_EQ(HttpHeaders::statusCode(line), code);
    }
    EXPECT_TRUE(HttpHeaders::isStatusLine("HTTP/1.1 200 OK"));
    EXPECT_FALSE(HttpHeaders::isStatusLine("HTTP"));
}

TEST(HttpHeadersTest, FieldsAndLengths)
{
    // Blanks and tabs around both name and value are dropped, including those before the colon,
    // while the quotes stay because they belong to the value.
    const auto field = HttpHeaders::field("  ETag :\t\"v1\"  ");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->first, "ETag");
    EXPECT_EQ(field->second, "\"v1\"");
    EXPECT_EQ(HttpHeaders::field("Location: http://a/b:c")->second, "http://a/b:c"); // the first colon splits
    EXPECT_FALSE(HttpHeaders::field("no colon here"));

    // The largest accepted value is INT64_MAX; one more yields -1 instead of wrapping round. Since
    // signs are refused, -1 can't be mistaken for a parsed length.
    const std::vector<std::pair<std::string_view, std::int64_t>> lengths = {
        {"0", 0},   {" 42 ", 42}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", -1},
        {"", -1},   {"-1", -1},   {"1e3", -1},  {"12345678901234567890", -1}, {"0x10", -1},
    };
    for (const auto& [text, value] : lengths) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(HttpHeaders::length(text), value);
    }

    struct Case {
        std::string_view value;
        std::int64_t length;
        bool conflicting;
    };
    // Equal repeats collapse into one length, so "5, 5,5" gives 5. With "5, 6" the value stays 5,
    // the conflict is flagged, and first and second hold 5 and 6. A malformed member as in "5, x"
    // makes the value -1 without counting as a conflict, so a caller has to look at both members.
    for (const Case& c : std::vector<Case> {{"5", 5, false}, {"5, 5,5", 5, false}, {"5, 6", 5, true},
                                            {"5, x", -1, false}, {"x", -1, false}}) {
        SCOPED_TRACE(std::string(c.value));
        const HttpHeaders::ContentLength parsed = HttpHeaders::contentLength(c.value);
        EXPECT_EQ(parsed.value, c.length);
        EXPECT_EQ(parsed.conflicting, c.conflicting);
        if (c.conflicting) {
            EXPECT_EQ(std::make_pair(parsed.first, parsed.second), std::make_pair(std::int64_t {5}, std::int64_t {6}));
        }
    }
}

TEST(HttpHeadersTest, ContentRanges)
{
    struct Case {
        std::string_view value;
        std::optional<std::array<std::int64_t, 3>> range;
    };
    const std::vector<Case> cases = {
        {"bytes 2000-4999/5000", std::array<std::int64_t, 3> {2000, 4999, 5000}},
        {"Bytes 0-0/1", std::array<std::int64_t, 3> {0, 0, 1}},
        {"bytes 2000-4999/*", std::array<std::int64_t, 3> {2000, 4999, -1}},
        {"bytes */5000", std::nullopt},
        {"bytes 5-/9", std::array<std::int64_t, 3> {5, -1, 9}},
        {"items 0-1/2", std::nullopt},
        {"bytes 1/2-3", std::nullopt},
        {"bytes", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        const auto range = HttpHeaders::contentRange(c.value);
        // Once both sides are known to agree on presence, testing range alone is enough to
        // dereference the expected value below.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ((std::array<std::int64_t, 3> {range->first, range->last, range->length}), *c.range);
        }
    }
}

TEST(HttpHeadersTest, RetryAfterInSecondsOrAsADate)
{
    // The current time is passed in, so the date rows have fixed answers: 01:00:45 less 01:00:00
    // is 45 seconds, and 00:59:00 would be -60 but is held at zero. Zero means retry at once,
    // while an empty result means the value could not be read.
    const auto now = *sorvane::HttpDate::parse("Sat, 04 Apr 2020 01:00:00 GMT");
    const std::vector<std::pair<std::string_view, std::optional<std::chrono::seconds>>> cases = {
        {"0", 0s},
        {"120", 120s},
        {"Sat, 04 Apr 2020 01:00:45 GMT", 45s},
        {"Sat, 04 Apr 2020 00:59:00 GMT", 0s}, // in the past: no wait
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, wait] : cases) {
        SCOPED_TRACE(std::string(value));
        EXPECT_EQ(HttpHeaders::retryAfter(value, now), wait);
    }
}

TEST(HttpHeadersTest, RedirectsAndNamedStatuses)
{
    const QString there = QStringLiteral("/elsewhere");
    struct Case {
        int code;
        QString location;
        bool follow;
    };
    // Any tested code from 300 to 399 is followed when it has a location, even the unassigned 399.
    // The exception is 304, which answers a conditional request and points nowhere, so it stays
    // unfollowed even with a location present.
    for (const Case& c : std::vector<Case> {{301, there, true},  {302, there, true},  {303, there, true},
                                            {307, there, true},  {308, there, true},  {300, there, true},
                                            {304, there, false}, {302, QString(), false}, {200, there, false},
                                            {399, there, true},  {400, there, false}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(HttpHeaders::isFollowableRedirect(c.code, c.location), c.follow);
    }
    EXPECT_TRUE(HttpStatus::isInterim(100));
    EXPECT_TRUE(HttpStatus::isInterim(103));
    // 101 is a final answer to an upgrade, with no further HTTP/1.1 status line to wait for,
    // unlike 100 and 103.
    EXPECT_FALSE(HttpStatus::isInterim(HttpStatus::SwitchingProtocols));
    EXPECT_FALSE(HttpStatus::isInterim(HttpStatus::Ok));
    EXPECT_TRUE(HttpStatus::isSuccess(HttpStatus::PartialContent));
    EXPECT_FALSE(HttpStatus::isSuccess(HttpStatus::NotModified));
}

TEST(HttpHeadersTest, HeaderTextIsUtf8ElseOneCharacterPerByte)
{
    // Both inputs give the same four characters. The bytes C3 A9 are valid UTF-8 for one letter; a
    // lone E9 at the end is not, so the text is read byte by byte as Latin-1, where E9 is that
    // same letter.
    EXPECT_EQ(HttpHeaders::text("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(HttpHeaders::text("caf\xe9"), QString::fromLatin1("caf\xe9"));
}

} // namespace
