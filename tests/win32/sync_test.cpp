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
    auto thread = Thread::start([&] {
        while (!stop) ++progress;
    });
    ASSERT_NE(thread, nullptr);
    while (progress == 0) Sleep(1);

    thread->suspend();
    const long held = progress.load();
    Sleep(50);
    EXPECT_EQ(progress.load(), held) << "a suspended thread made progress";

    thread->resume();
    // Resumed, it runs again as soon as the system schedules it.
    for (int waited = 0; progress.load() == held && waited < 5000; ++waited) Sleep(1);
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
