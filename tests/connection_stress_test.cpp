// Host threads exchange identify frames while the instrument is unplugged and plugged again
// many times: nothing crashes, reports alternate 1, 0, 1, ..., and no transfer is still
// running on a port when its descriptor closes. Meant for the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/library_state.h"
#include "link/frames.h"
#include "link/transfer.h"
#include "quno_sdk.h"
#include "support/recording_bus.h"
#include "support/report_recorder.h"

namespace quno {
namespace {

// Each plug and unplug must yield exactly one report: 15 rounds of connect and loss plus the last
// connect make 31.
TEST(ConnectionStress, ReplugWhileHostThreadsExchange) {
    constexpr int kReplugs = 15;
    constexpr int kHostThreads = 3;
    testing::resetConnectionState();
    testing::ReportRecorder& recorder = testing::ReportRecorder::instance();
    recorder.clear();
    testing::RecordingBus bus{10};
    int id = bus.plug(sim::makeInstrument());
    ASSERT_EQ(QUNOInit(&testing::ReportRecorder::callback), 1);

    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t) {
        hosts.emplace_back([&] {
            // Request and answer buffer belong to the thread; the port, the lock and the counter
            // are shared.
            const frames::IdentifyRequest request = frames::identifyRequest();
            uint8_t answer[64];
            while (!done.load()) {
                // Held over write and read together, so that no other host thread can take this
                // one's answer. A transfer cut off by an unplug is simply not counted.
                std::lock_guard<platform::Lock> hold(state().apiLock);
                if (portWrite(request.data(), static_cast<int>(request.size())) == 5 &&
                    portRead(answer, 64) == 64)
                    ++answered;
            }
        });
    }

    std::size_t expected = 0;
    for (int i = 0; i < kReplugs; ++i) {
        ASSERT_TRUE(recorder.waitFor(++expected)) << "connect " << i;
        // Waits of 0, 5, 10 and 15 ms in turn let the unplug hit the exchanges at different
        // moments.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (i % 4)));
        bus.unplug(id);
        ASSERT_TRUE(recorder.waitFor(++expected)) << "loss " << i;
        id = bus.plug(sim::makeInstrument());
    }
    ASSERT_TRUE(recorder.waitFor(++expected));
    // The host threads use locals of this test by reference and the library's port, so they are
    // joined before QUNOFree.
    done.store(true);
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(QUNOFree(), 0);

    const std::vector<int32_t> reports = recorder.reports();
    ASSERT_EQ(reports.size(), expected);
    // Even positions are connects, odd ones losses.
    for (std::size_t i = 0; i < reports.size(); ++i)
        ASSERT_EQ(reports[i], i % 2 == 0 ? 1 : 0) << "report " << i;
    EXPECT_EQ(bus.transfersOnClosedPort(), 0);
    // Shows that exchanges really ran; otherwise the check for transfers on a closed port would
    // prove nothing.
    EXPECT_GT(answered.load(), 0);
    testing::resetConnectionState();
}

}  // namespace
}  // namespace quno
