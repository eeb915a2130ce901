// A burn's hold on the instrument: the gate that lets it in, and host exchanges, loads and the
// connection watch while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "connection/monitor.h"
#include "core/burn_gate.h"
#include "support/burn_fixture.h"
#include "support/eventually.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using testing::bootLoaderReports;
using testing::Burn;
using testing::BurnRecorder;
using testing::BurnReport;
using testing::eventually;
using testing::largeImageReports;

// The gate's own rule: once a burn asks to begin, no new step runs; the step in progress is
// all it waits for, however busily another thread runs steps.
TEST(BurnGateOrder, ABurnWaitsForTheStepInProgressOnly) {
    BurnGate gate;
    std::atomic<bool> asked{false};
    std::atomic<bool> begun{false};
    std::atomic<int> stepsAfterTheAsk{0};
    constexpr int kStepLimit = 2000;  // ends the stepper should the burn never get in
    std::thread stepper([&] {
        for (int i = 0; i < kStepLimit && !begun.load(); ++i)
            gate.runUnlessBurning([&] {
                if (asked.load()) ++stepsAfterTheAsk;
                std::this_thread::sleep_for(1ms);  // a step is long beside the gap between two
            });
    });
    ASSERT_TRUE(eventually([&] { return !gate.isRunning(); }));
    std::this_thread::sleep_for(5ms);  // lets the stepper get going
    asked.store(true);
    gate.begin();
    begun.store(true);
    EXPECT_TRUE(gate.isRunning());
    EXPECT_FALSE(gate.runUnlessBurning([] {}));
    stepper.join();
    EXPECT_LE(stepsAfterTheAsk.load(), 1);  // only the step that began before the ask
    gate.end();
    EXPECT_TRUE(gate.runUnlessBurning([] {}));
}

TEST_F(Burn, ALoadDuringABurnIsRefused) {
    plugInstrument(3);
    load(32224, 3);
    const auto imageBefore = heldImage().get().buffer;
    const std::string other = files.write(testing::makeImageBytes(40000));
    std::vector<int32_t> loadResults;
    BurnRecorder::instance().onReport([&](BurnReport report) {
        if (report == BurnReport{QUNO_STAGE_WRITING, 0} && loadResults.empty()) {
            int32_t v1 = -100, v2 = -100;
            loadResults.push_back(QUNOLoadBinFile(other.c_str(), &v1, &v2));
            loadResults.push_back(v1);
        }
    });
    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(loadResults, (std::vector<int32_t>{QUNO_LOAD_BURN_RUNNING, -100}));
    EXPECT_EQ(heldImage().get().buffer, imageBefore);
}

// A host exchange that starts while a burn runs waits for the burn's end: none of its frames
// comes between the burn's, and a memory export's progress callback hears nothing of the burn.
TEST_F(Burn, HostExchangesDuringABurnWaitForItsEnd) {
    sim::Instrument& sim = plugInstrument(3);
    load(32768 + 1024 * 32, 3);  // large image: the flash carries its upper part
    static std::atomic<int> hostProgressCalls{0};
    hostProgressCalls = 0;
    std::atomic<bool> burnEnded{false};
    std::vector<std::future<bool>> host;
    BurnRecorder::instance().onReport([&](BurnReport report) {
        if (report.first == QUNO_STAGE_OUTCOME) burnEnded = true;
        if (report == BurnReport{QUNO_STAGE_WRITING, 30} && host.empty()) {
            host.push_back(std::async(std::launch::async, [&] {
                uint8_t buffer[64];
                QUNOSPIFlashRead(buffer, sizeof buffer,
                                 [](uint32_t, uint32_t) { ++hostProgressCalls; });
                return burnEnded.load();
            }));
            host.push_back(std::async(std::launch::async, [&] {
                QUNOUpdateSetting(1, 2, 3, 4);
                return burnEnded.load();
            }));
            std::this_thread::sleep_for(50ms);  // both are waiting by now
            EXPECT_EQ(hostProgressCalls.load(), 0);
        }
    });

    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(reports(), largeImageReports(1024 + 1024));
    ASSERT_EQ(host.size(), 2u);
    for (auto& exchange : host) EXPECT_TRUE(exchange.get());
    // Nothing of theirs reached the instrument before the burn's last frame.
    const auto log = sim.frameLog();
    const auto last = std::find_if(log.rbegin(), log.rend(),
                                   [](const auto& f) { return f.kind == "info write-back"; });
    ASSERT_NE(last, log.rend());
    EXPECT_TRUE(
        std::none_of(log.begin(), last.base(), [](const auto& f) { return f.kind == "settings"; }));
}

// The monitor neither searches nor closes the port while a burn runs; woken at its end, it
// sees the instrument gone and back, and reconnects by itself.
TEST_F(Burn, TheMonitorStandsAsideAndReconnectsAfterwards) {
    auto& connections = testing::ReportRecorder::instance();
    plugInstrument(3);
    load(32224, 3);
    ASSERT_EQ(QUNOInit(&testing::ReportRecorder::callback), 1);
    ASSERT_TRUE(connections.waitFor(1));

    std::vector<int32_t> seenAtTheEnd;
    BurnRecorder::instance().onReport([&](BurnReport report) {
        if (report.first == QUNO_STAGE_OUTCOME) seenAtTheEnd = connections.reports();
    });
    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(reports(), bootLoaderReports(1007));
    EXPECT_EQ(seenAtTheEnd, (std::vector<int32_t>{1}));  // no loss, no search meanwhile
    ASSERT_TRUE(connections.waitFor(3));
    EXPECT_EQ(connections.reports(), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_TRUE(state().port.isOpen());
    EXPECT_EQ(QUNOUpdateSetting(1, 2, 3, 4), QUNO_RESULT_OK);
}

// Stopping the watch mid-burn ends the monitor without touching the burn's port.
TEST_F(Burn, StoppingTheMonitorMidBurnLeavesThePortToTheBurn) {
    auto& connections = testing::ReportRecorder::instance();
    plugInstrument(3);
    load(32224, 3);
    ASSERT_EQ(QUNOInit(&testing::ReportRecorder::callback), 1);
    ASSERT_TRUE(connections.waitFor(1));

    std::future<int32_t> stopped;
    BurnRecorder::instance().onReport([&](BurnReport report) {
        if (report == BurnReport{QUNO_STAGE_VERIFYING, 49})
            stopped = std::async(std::launch::async, [] { return QUNOFree(); });
    });
    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(reports(), bootLoaderReports(1007));
    ASSERT_TRUE(stopped.valid());
    EXPECT_EQ(stopped.get(), 0);  // the monitor ended by itself, in time
    EXPECT_EQ(Monitor::instance().state(), Monitor::State::Stopped);
}

// The instrument's return after its restart wakes the burn's re-open pause: the burn goes on
// as soon as the instrument is back, not at the next attempt.
TEST_F(Burn, ReturnAfterTheRestartEndsTheReopenPause) {
    plugInstrument(3).withState([](sim::InstrumentState& s) {
        s.bootLoader.comeBackAfter = std::chrono::milliseconds(300);
    });
    load(32224, 3);
    ASSERT_EQ(QUNOInit(nullptr), 1);  // the device notifications run
    ASSERT_TRUE(eventually([] { return state().port.isOpen(); }));
    bus.holdPauses();
    EXPECT_EQ(burn(), 0);
    EXPECT_EQ(reports(), bootLoaderReports(1007));
    EXPECT_EQ(bus.pausesRanOut(), 0);
    EXPECT_EQ(bus.pausesWoken(), 1);
}

}  // namespace
}  // namespace quno
