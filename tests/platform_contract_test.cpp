// The platform's events, lock, threads, pause and clock: the contracts of platform.h, which
// every backend meets alike.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace quno::platform {
namespace {

TEST(PlatformEvent, ResetsAutomaticallyAndCountsSeveralSignalsAsOne) {
    Event event;
    // A wait of 0 only polls, so these checks never block.
    EXPECT_FALSE(event.wait(0)) << "created not signalled";
    event.signal();
    event.signal();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0)) << "the first wait consumed both signals";

    event.signal();
    event.reset();
    EXPECT_FALSE(event.wait(0)) << "reset drops a pending signal";
}

TEST(PlatformEvent, TimedWaitRunsItsLengthAndASignalFromAnotherThreadEndsIt) {
    Event event;
    const uint64_t start = monotonicMicros();
    EXPECT_FALSE(event.wait(30));
    // The clock counts microseconds, so 30 ms is 30000; the bound leaves 1 ms for timer
    // granularity.
    EXPECT_GE(monotonicMicros() - start, 29000u);

    // The signal may come before or after the wait below begins. Both orders pass, because a
    // signal stays pending until a wait consumes it.
    auto signaller = Thread::start([&] { event.signal(); });
    ASSERT_NE(signaller, nullptr);
    EXPECT_TRUE(event.wait(Event::kInfinite));
    EXPECT_TRUE(signaller->waitForEnd(Event::kInfinite));
}

TEST(PlatformLock, KeepsIncrementsOfTwoThreadsApart) {
    Lock lock;
    long counter = 0;  // deliberately not atomic: only the lock protects it
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            std::lock_guard<Lock> guard(lock);
            ++counter;
        }
    };
    auto first = Thread::start(work);
    auto second = Thread::start(work);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both threads use the lock and the counter by reference, so they must have ended before the
    // counter is read and the locals go away. A lost increment would leave it below 2 * 20000.
    EXPECT_TRUE(first->waitForEnd(Event::kInfinite));
    EXPECT_TRUE(second->waitForEnd(Event::kInfinite));
    EXPECT_EQ(counter, 40000);
}

TEST(PlatformThread, StartedSuspendedRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    auto thread = Thread::start([&] { ran = true; }, /*suspended=*/true);
    ASSERT_NE(thread, nullptr);
    // Gives a thread that wrongly started at once 50 ms to show itself before the flag is checked.
    EXPECT_FALSE(thread->waitForEnd(50));
    EXPECT_FALSE(ran.load());
    thread->resume();
    EXPECT_TRUE(thread->waitForEnd(Event::kInfinite));
    EXPECT_TRUE(ran.load());
}

TEST(PlatformThread, WaitForEndTimesOutWhileTheBodyRuns) {
    Event release;
    auto thread = Thread::start([&] { release.wait(Event::kInfinite); });
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->waitForEnd(20));
    // The body waits without limit, so the thread could not end without this signal and the next
    // wait would hang.
    release.signal();
    EXPECT_TRUE(thread->waitForEnd(Event::kInfinite));
}

TEST(PlatformPause, NeverReturnsEarly) {
    NativePlatform native;
    for (uint32_t ms : {0u, 1u, 6u, 15u, 50u}) {
        const uint64_t start = monotonicMicros();
        native.sleepMs(ms);
        // No tolerance here, unlike the timed event wait: a 6 ms pause must measure at least 6000
        // microseconds.
        EXPECT_GE(monotonicMicros() - start, uint64_t{ms} * 1000) << ms << " ms";
    }
}

TEST(PlatformClock, NeverGoesBackAndAdvancesWithRealTime) {
    uint64_t previous = monotonicMicros();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = monotonicMicros();
        // Equal readings are allowed, since two calls can fall within the same tick.
        ASSERT_GE(now, previous);
        previous = now;
    }
    const uint64_t start = monotonicMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t elapsed = monotonicMicros() - start;
    EXPECT_GE(elapsed, 19000u);
    // The wide upper bound allows for a busy machine but still catches a wrong unit: 20 ms counted
    // in nanoseconds would be 20000000.
    EXPECT_LT(elapsed, 5000000u);
}

}  // namespace
}  // namespace quno::platform
