// How the next try of a GET asks for its body, without a socket.

#include "download/ResumePlan.h"
#include "net/HttpDate.h"

#include <gtest/gtest.h>

namespace {

using sorvane::ResumePlan;
using sorvane::ResumeState;

// Each case after the first changes one field of the resumable state and expects the default plan,
// so a condition that planResume stops checking fails under its own name.
TEST(ResumePlanTest, TheRestIsAskedForOnlyWhenItCanBeHeldToTheBytesHeld)
{
    const QString tag = QStringLiteral("\"v1\"");
    struct Case {
        const char* name;
        ResumeState state;
        ResumePlan plan;
    };
    // In the first case 2000 of 5000 bytes are held, so the plan starts at 2000 and carries the
    // tag. With 5000 of 5000 nothing is left to ask for, and a total of -1 gives no end to hold
    // the rest to.
    const std::vector<Case> cases = {
        {"cut with ranges and an ETag", {2000, true, tag, 5000, false}, {true, 2000, tag}},
        {"nothing held yet", {0, true, tag, 5000, false}, {}},
        {"no ranges", {2000, false, tag, 5000, false}, {}},
        {"no version to name", {2000, true, QString(), 5000, false}, {}},
        {"no total known", {2000, true, tag, -1, false}, {}},
        {"all bytes held already", {5000, true, tag, 5000, false}, {}},
        {"more bytes than the total", {6000, true, tag, 5000, false}, {}},
        {"the last part did not fit", {2000, true, tag, 5000, true}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sorvane::planResume(c.state), c.plan);
    }
}

// A weak tag does not promise identical bytes, so it cannot vouch for joining two parts. Without a
// date either, the version is empty, which the table above takes as a reason to ask for the whole
// file.
TEST(ResumePlanTest, TheVersionIsAStrongETagElseTheDate)
{
    const auto date = sorvane::HttpDate::parse("Sat, 04 Apr 2020 01:00:00 GMT");
    EXPECT_EQ(sorvane::versionOf(QStringLiteral("\"v1\""), date), QStringLiteral("\"v1\""));
    EXPECT_EQ(sorvane::versionOf(QStringLiteral("W/\"v1\""), date), QStringLiteral("Sat, 04 Apr 2020 01:00:00 GMT"));
    EXPECT_EQ(sorvane::versionOf(QString(), date), QStringLiteral("Sat, 04 Apr 2020 01:00:00 GMT"));
    EXPECT_EQ(sorvane::versionOf(QStringLiteral("W/\"v1\""), std::nullopt), QString());
}

} // namespace
