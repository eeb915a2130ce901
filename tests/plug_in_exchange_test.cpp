// Host threads read the flash in a tight loop while the monitor searches and the instrument
// is plugged in under them: the candidate's port is the search's own until it has passed
// identify, so no host frame reaches the instrument before its identify was answered, no
// host call takes the identify answer for its own, and the instrument is taken at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/recording_bus.h"
#include "support/report_recorder.h"

namespace quno {
namespace {

constexpr uint32_t kRegionOneBase = 0x8000;

uint8_t flashPattern(uint32_t address) { return static_cast<uint8_t>(address * 5 + 1); }

std::shared_ptr<sim::Instrument> instrumentWithPattern() {
    std::shared_ptr<sim::Instrument> instrument = sim::makeInstrument();
    instrument->withState([](sim::InstrumentState& s) {
        for (uint32_t a = kRegionOneBase; a < kRegionOneBase + 64; ++a)
            s.flash.poke(a, flashPattern(a));
    });
    return instrument;
}

TEST(PlugInUnderHostThreads, NoHostFrameGoesOutBeforeIdentifyAndTheInstrumentIsTakenAtOnce) {
    constexpr int kHostThreads = 4;
    testing::resetConnectionState();
    testing::ReportRecorder& recorder = testing::ReportRecorder::instance();
    recorder.clear();
    testing::RecordingBus bus{10};
    ASSERT_EQ(QUNOInit(&testing::ReportRecorder::callback), 1);

    std::atomic<bool> done{false};
    std::atomic<int> failed{0}, right{0}, wrong{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t) {
        hosts.emplace_back([&] {
            uint8_t data[64];
            while (!done.load()) {
                std::fill(std::begin(data), std::end(data), 0);
                if (!QUNOSPIFlashReadEx(1, data, sizeof data, nullptr)) {
                    ++failed;
                    continue;
                }
                bool own = true;
                for (uint32_t i = 0; i < sizeof data; ++i)
                    own = own && data[i] == flashPattern(kRegionOneBase + i);
                ++(own ? right : wrong);
            }
        });
    }

    // The host threads are exchanging (and failing: no port) while the search runs.
    ASSERT_TRUE(testing::eventually([&] { return failed.load() > 100 && bus.listings() > 1; }));
    const std::shared_ptr<sim::Instrument> instrument = instrumentWithPattern();
    bus.plug(instrument);
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_TRUE(testing::eventually([&] { return right.load() > 50; }));
    done.store(true);
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(QUNOFree(), 0);

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(recorder.reports(), std::vector<int32_t>{1});
    const std::vector<sim::ReceivedFrame> frames = instrument->frameLog();
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames[0].kind, "identify");
    ASSERT_TRUE(frames[0].answerSent.has_value());
    EXPECT_EQ(instrument->framesOfKind("identify").size(), 1u) << "taken on the first pass";
    EXPECT_TRUE(instrument->framesOfKind("rejection").empty());
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].kind, "block") << "frame " << i;
        EXPECT_GE(frames[i].arrival, *frames[0].answerSent) << "frame " << i;
    }
    testing::resetConnectionState();
}

}  // namespace
}  // namespace quno
