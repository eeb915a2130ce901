// What only Windows does among the thread operations: suspending a running thread and ending
// one by force; and the pause's resolution, which the default system tick would spoil.
#include <algorithm>
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win32/win32_headers.h"

namespace quno::platform {
namespace {

TEST(Win32Thread, SuspendHoldsARunningThreadUntilResume) {
    std::atomic<bool> stop{false};
    std::atomic<long> progress{0};
    // The thread signals once it has counted past the mark: the test waits for that instead
    // of giving a resumed thread a fixed time to run, which a loaded machine may not grant.
    std::atomic<long> mark{0};
    Event passedMark;
    auto thread = Thread::start([&] {
        while (!stop) {
            if (++progress > mark.load()) passedMark.signal();
        }
    });
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(passedMark.wait(10000)) << "the thread never ran";

    thread->suspend();
    const long held = progress.load();
    mark = held;
    passedMark.reset();
    Sleep(50);
    EXPECT_EQ(progress.load(), held) << "a suspended thread made progress";
    EXPECT_FALSE(passedMark.wait(0)) << "a suspended thread passed the mark";

    thread->resume();
    EXPECT_TRUE(passedMark.wait(10000)) << "a resumed thread made no progress";
    EXPECT_GT(progress.load(), held);
    stop = true;
    EXPECT_TRUE(thread->waitForEnd(Event::kInfinite));
}

TEST(Win32Thread, TerminateEndsABlockedThread) {
    Event never;
    auto thread = Thread::start([&] { never.wait(Event::kInfinite); });
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->waitForEnd(20));
    EXPECT_NE(thread->terminate(), 0);
    EXPECT_TRUE(thread->waitForEnd(1000));
}

// The burn's 6 ms pause: with the default 15.6 ms tick, Sleep(6) takes about 16 ms. The
// median of a run keeps one slow wake-up on a busy machine from deciding it.
TEST(Win32Pause, SixMillisecondsStayCloseToSix) {
    NativePlatform native;
    std::vector<uint64_t> taken;
    for (int i = 0; i < 21; ++i) {
        const uint64_t start = monotonicMicros();
        native.sleepMs(6);
        taken.push_back(monotonicMicros() - start);
    }
    std::sort(taken.begin(), taken.end());
    EXPECT_GE(taken.front(), 6000u);
    EXPECT_LT(taken[taken.size() / 2], 11000u) << "median " << taken[taken.size() / 2] << " us";
}

}  // namespace
}  // namespace quno::platform
