// Thread-rule checks: where they are compiled in, a call on the wrong thread
// aborts and names the call; elsewhere they cost nothing and never abort.
#include "core/ThreadAffinity.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

namespace {

using sorvane::ThreadAffinity;

// Runs f on a thread of its own and waits for it.
template <typename F>
void onAnotherThread(F f)
{
    std::thread other(f);
    other.join();
}

TEST(ThreadAffinity, CallsOnTheRightThreadPass)
{
    const ThreadAffinity mine;
    mine.assertOnOwner();
    onAnotherThread([&] { mine.assertNotOnOwner(); });

    ThreadAffinity handedOver;
    onAnotherThread([&] {
        handedOver.bindToCurrentThread();
        handedOver.assertOnOwner();
    });
    handedOver.assertNotOnOwner();
    handedOver.bindToCurrentThread();
    handedOver.assertOnOwner();
}

#ifdef SORVANE_THREAD_CHECKS

class ThreadAffinityDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadAffinityDeathTest, CallOnAnotherThreadAbortsNamingTheCall)
{
    const ThreadAffinity mine;
    EXPECT_DEATH(onAnotherThread([&] { mine.assertOnOwner(); }),
                 "thread rule broken in .*operator.* \\(.*ThreadAffinityTest\\.cpp:[0-9]+\\): called on thread "
                 "[0-9]+, but it must run on thread [0-9]+");
}

TEST_F(ThreadAffinityDeathTest, CallOnTheOwnerAbortsWhereTheRuleForbidsIt)
{
    const ThreadAffinity mine;
    EXPECT_DEATH(mine.assertNotOnOwner(), "thread rule broken in .*TestBody.*where it must not run");
}

TEST_F(ThreadAffinityDeathTest, BindingMovesTheOwnerToTheBindingThread)
{
    ThreadAffinity handedOver;
    onAnotherThread([&] { handedOver.bindToCurrentThread(); });
    EXPECT_DEATH(handedOver.assertOnOwner(), "thread rule broken in .*TestBody.*but it must run on thread");
}

#else

TEST(ThreadAffinity, WithoutChecksAWrongThreadGoesUnnoticedAndTheMemberIsEmpty)
{
    static_assert(std::is_empty_v<ThreadAffinity>);
    const ThreadAffinity mine;
    onAnotherThread([&] { mine.assertOnOwner(); });
    mine.assertNotOnOwner();
}

#endif

} // namespace
