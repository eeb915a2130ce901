// Host threads exchange identify frames while the instrument is unplugged and plugged again
// many times: nothing crashes, reports alternate 1, 0, 1, ..., and no transfer is still
// running on a port when its descriptor closes. Meant for the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/library_state.h"
#include "link/frames.h"
#include "link/transfer.h"
#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/recording_bus.h"
#include "support/report_recorder.h"
#include "support/instrument_calls.h"
#include "support/default_instrument.h"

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

namespace quno {
namespace {

// Where each report went: the reporter's number and the report, in the order they came.
struct SwapLog {
    std::mutex mutex;
    std::vector<std::pair<int, int32_t>> reports;
    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return reports.size();
    }
};

struct Reporter {
    int number;
    SwapLog* log;
};

void QUNO_CALL logReport(void* user, QUNOInstrument*, int32_t connected) {
    auto* reporter = static_cast<Reporter*>(user);
    std::lock_guard<std::mutex> guard(reporter->log->mutex);
    reporter->log->reports.emplace_back(reporter->number, connected);
}

// The report of a watched open instrument is replaced again and again from another thread
// while the instrument is unplugged and plugged in: the watch keeps its state (reports still
// alternate 1, 0, 1, ...), every report reaches one of the reporters handed over, and after
// the last swap the reports go to the last one.
TEST(ConnectionStress, ReportSwappedWhileTheWatchReports) {
    constexpr int kReplugs = 12;
    constexpr int kReporters = 8;
    testing::resetConnectionState();
    testing::RecordingBus bus{10};
    const int id = bus.plug(sim::makeInstrument());
    QUNOInstrument* handle = testing::openBy(bus.ptyPath(id).c_str(), nullptr, nullptr, 0);
    ASSERT_NE(handle, nullptr);
    SwapLog log;
    std::vector<Reporter> reporters;
    for (int i = 0; i < kReporters; ++i) reporters.push_back(Reporter{i, &log});
    ASSERT_EQ(QUNO_STATUS_OK, QUNOInstrumentWatch(handle, &logReport, &reporters[0]));

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        for (int i = 1; !done.load(); ++i) {
            if (QUNOInstrumentWatch(handle, &logReport, &reporters[i % kReporters]) ==
                QUNO_STATUS_OK)
                ++swaps;
        }
    });
    std::size_t expected = 0;
    for (int i = 0; i < kReplugs; ++i) {
        ASSERT_TRUE(testing::eventually([&] { return log.count() > expected; })) << "connect " << i;
        expected = log.count();
        bus.unplug(id);
        ASSERT_TRUE(testing::eventually([&] { return log.count() > expected; })) << "loss " << i;
        expected = log.count();
        bus.replug(id);
    }
    done.store(true);
    swapper.join();
    EXPECT_GT(swaps.load(), kReplugs);

    // The last reporter handed over gets the reports from now on.
    ASSERT_EQ(QUNO_STATUS_OK, QUNOInstrumentWatch(handle, &logReport, &reporters[kReporters - 1]));
    ASSERT_TRUE(testing::eventually([&] { return log.count() > expected; })) << "last connect";
    expected = log.count();
    bus.unplug(id);
    ASSERT_TRUE(testing::eventually([&] { return log.count() > expected; })) << "last loss";
    EXPECT_EQ(QUNOInstrumentStopWatch(handle), 0);
    QUNOCloseInstrument(handle);

    std::lock_guard<std::mutex> guard(log.mutex);
    ASSERT_EQ(log.reports.size(), 2u * kReplugs + 2);
    for (std::size_t i = 1; i < log.reports.size(); ++i)
        EXPECT_NE(log.reports[i].second, log.reports[i - 1].second) << "report " << i;
    for (const auto& [number, connected] : log.reports) {
        EXPECT_GE(number, 0);
        EXPECT_LT(number, kReporters);
    }
    EXPECT_EQ(log.reports.front().second, 1);
    EXPECT_EQ(log.reports.back(), std::make_pair(kReporters - 1, int32_t{0}));
    testing::resetConnectionState();
}

}  // namespace
}  // namespace quno
