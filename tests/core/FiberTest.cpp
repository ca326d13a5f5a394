#include "core/Fiber.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane {
namespace {

TEST(Fiber, RunsItsBodyInStepsBetweenYields)
{
    std::vector<std::string> steps;
    Fiber fiber([&] {
        steps.push_back("a");
        Fiber::yield();
        steps.push_back("b");
        Fiber::yield();
        steps.push_back("c");
    });
    EXPECT_TRUE(steps.empty()); // nothing runs before the first resume
    fiber.resume();
    EXPECT_EQ(steps, (std::vector<std::string> {"a"}));
    EXPECT_FALSE(fiber.finished());
    fiber.resume();
    fiber.resume();
    EXPECT_EQ(steps, (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_TRUE(fiber.finished());
    EXPECT_THROW(fiber.resume(), std::logic_error);
}

TEST(Fiber, AnExceptionThatLeavesTheBodyComesFromTheResumeThatEndedIt)
{
    Fiber fiber([] {
        Fiber::yield();
        throw std::runtime_error("from the fiber");
    });
    EXPECT_NO_THROW(fiber.resume());
    try {
        fiber.resume();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from the fiber");
    }
    EXPECT_TRUE(fiber.finished());
}

// Two fibers each wait inside a catch block: each rethrows its own exception
// afterwards, not the one the other was handling when it yielded.
TEST(Fiber, AnExceptionInHandStaysWithItsFiberAcrossAWait)
{
    std::vector<std::string> rethrown;
    const auto handler = [&rethrown](const std::string& what) {
        return [&rethrown, what] {
            try {
                throw std::runtime_error(what);
            } catch (const std::runtime_error&) {
                Fiber::yield(); // the other fiber throws and catches meanwhile
                try {
                    throw;
                } catch (const std::runtime_error& again) {
                    rethrown.push_back(again.what());
                }
            }
        };
    };
    Fiber first(handler("first"));
    Fiber second(handler("second"));
    first.resume();
    second.resume();
    EXPECT_FALSE(std::current_exception()); // the thread itself holds none
    first.resume();
    second.resume();
    EXPECT_EQ(rethrown, (std::vector<std::string> {"first", "second"}));
    EXPECT_TRUE(first.finished());
    EXPECT_TRUE(second.finished());
}

TEST(Fiber, YieldAndResumeOnlyWhereTheyMeanSomething)
{
    EXPECT_EQ(Fiber::current(), nullptr);
    EXPECT_THROW(Fiber::yield(), std::logic_error);
    Fiber* inside = nullptr;
    bool nestedRefused = false;
    Fiber other([] {});
    Fiber fiber([&] {
        inside = Fiber::current();
        try {
            other.resume();
        } catch (const std::logic_error&) {
            nestedRefused = true;
        }
    });
    fiber.resume();
    EXPECT_EQ(inside, &fiber);
    EXPECT_TRUE(nestedRefused);
    EXPECT_EQ(Fiber::current(), nullptr);
}

// Deep enough work on a fiber's own stack (frames of a few KiB, as row code with
// its strings has) runs to its end.
int deep(int depth)
{
    volatile char frame[2048];
    frame[0] = static_cast<char>(depth);
    return depth == 0 ? frame[0] : deep(depth - 1) + 1;
}

TEST(Fiber, ItsStackHoldsDeepCalls)
{
    int result = -1;
    Fiber fiber([&] { result = deep(64); });
    fiber.resume();
    EXPECT_EQ(result, 64);
}

} // namespace
} // namespace sorvane
