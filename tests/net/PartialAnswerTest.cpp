// The test of a 206 against the request that was sent, without a socket.

#include "net/HttpDate.h"
#include "net/PartialAnswer.h"

#include <gtest/gtest.h>

namespace {

using sorvane::HttpAnswer;
using sorvane::RangeAsked;

// Each case asks for the rest of a 5000-byte file from byte 2000 and describes one 206. The whole
// answer is taken only if version, range, total and announced length all agree.
TEST(PartialAnswerTest, OnlyTheRestOfTheVersionAskedForIsTaken)
{
    const QString date = QStringLiteral("Sat, 04 Apr 2020 01:00:00 GMT");
    const auto dated = sorvane::HttpDate::parse("Sat, 04 Apr 2020 01:00:00 GMT");
    // One second later is the smallest step an HTTP date can express, so a date check must be
    // exact to the second.
    const auto later = sorvane::HttpDate::parse("Sat, 04 Apr 2020 01:00:01 GMT");
    struct Case {
        const char* name;
        QString ifRange;
        QString etag;
        std::optional<std::chrono::sys_seconds> lastModified;
        std::int64_t first, last, length; // Content-Range
        std::int64_t bodyLength;          // Content-Length, -1 for none
        const char* problemPart;          // nullptr: taken
    };
    // The last byte is inclusive: 2000 to 4999 is 4999 - 2000 + 1 = 3000 bytes, the length that
    // must be announced if one is. Only the kind of version that was sent counts. With an ETag
    // sent, a later date does no harm, and with a date sent, a matching ETag does not make up for
    // a missing date. A weak ETag does not match its strong form.
    const std::vector<Case> cases = {
        {"same ETag, the rest", "\"v1\"", "\"v1\"", later, 2000, 4999, 5000, 3000, nullptr},
        {"same ETag, no length announced", "\"v1\"", "\"v1\"", std::nullopt, 2000, 4999, 5000, -1, nullptr},
        {"same date, the rest", date, "", dated, 2000, 4999, 5000, 3000, nullptr},
        {"another ETag", "\"v1\"", "\"v2\"", dated, 2000, 4999, 5000, 3000, "another version (ETag \"v2\""},
        {"no ETag where one was sent", "\"v1\"", "", dated, 2000, 4999, 5000, 3000, "ETag none"},
        {"the weak form of the ETag", "\"v1\"", "W/\"v1\"", dated, 2000, 4999, 5000, 3000, "another version"},
        {"another date", date, "", later, 2000, 4999, 5000, 3000, "not dated"},
        {"no date where one was sent", date, "\"v1\"", std::nullopt, 2000, 4999, 5000, 3000, "not dated"},
        {"no version sent", "", "\"v1\"", dated, 2000, 4999, 5000, 3000, "no version was named"},
        {"starts at another byte", "\"v1\"", "\"v1\"", dated, 3000, 4999, 5000, 2000, "not the rest from byte 2000"},
        {"stops before the end", "\"v1\"", "\"v1\"", dated, 2000, 3999, 5000, 2000, "not the rest from byte 2000"},
        {"unknown total", "\"v1\"", "\"v1\"", dated, 2000, 4999, -1, 3000, "not the rest from byte 2000"},
        {"another total", "\"v1\"", "\"v1\"", dated, 2000, 8999, 9000, 7000, "another length than 5000"},
        {"more bytes announced than the range", "\"v1\"", "\"v1\"", dated, 2000, 4999, 5000, 4000, "announces 4000 bytes"},
        {"fewer bytes announced than the range", "\"v1\"", "\"v1\"", dated, 2000, 4999, 5000, 1000, "announces 1000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpAnswer answer;
        answer.status = 206;
        answer.etag = c.etag;
        answer.lastModified = c.lastModified;
        answer.rangeFirst = c.first;
        answer.rangeLast = c.last;
        answer.rangeLength = c.length;
        const std::string problem = sorvane::partialAnswerProblem(RangeAsked {2000, 5000, c.ifRange}, answer, c.bodyLength);
        // An empty problem means the part is taken. For refusals only a piece of the message is
        // compared, so the rest of its wording may change.
        if (c.problemPart == nullptr)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problemPart), std::string::npos) << problem;
    }
}

// Where the first answer gave no length, no part can be held to one.
TEST(PartialAnswerTest, APartOfAnUnknownTotalIsNotTaken)
{
    // Version, range and announced length agree here as in the accepted cases. Only the -1 for the
    // total in RangeAsked differs, so the refusal must come from that.
    HttpAnswer answer;
    answer.status = 206;
    answer.etag = QStringLiteral("\"v1\"");
    answer.rangeFirst = 2000;
    answer.rangeLast = 4999;
    answer.rangeLength = 5000;
    EXPECT_NE(sorvane::partialAnswerProblem(RangeAsked {2000, -1, QStringLiteral("\"v1\"")}, answer, 3000), "");
}

} // namespace
