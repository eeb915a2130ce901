// A burn with the real pauses of the platform: each as long as the instrument needs.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "quno_sdk.h"
#include "sim/simulated_bus.h"
#include "support/firmware_files.h"
#include "support/recording_bus.h"

namespace quno {
namespace {

// The native pauses, each timed on the monotonic clock as it is taken.
class TimedPauseBus : public sim::SimulatedBus {
public:
    struct Pause {
        uint32_t askedMs;
        std::chrono::steady_clock::duration took;
    };
    void sleepMs(uint32_t ms) override {
        const auto start = std::chrono::steady_clock::now();
        sim::SimulatedBus::sleepMs(ms);
        const auto took = std::chrono::steady_clock::now() - start;
        std::lock_guard<std::mutex> guard(mutex_);
        pauses_.push_back({ms, took});
    }
    std::vector<Pause> pauses() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Pause> pauses_;
};

// With the real pauses: 6 ms after "FWPS" and every block, 5000 ms after the restart, 10 ms
// before the write-back's answer, none of them cut short.
TEST(BurnRealTime, PausesAreAtLeastAsLongAsTheInstrumentNeeds) {
    testing::resetConnectionState();
    TimedPauseBus bus;
    platform::setCurrentForTesting(&bus);
    sim::InstrumentState initial;
    initial.infoBlock = sim::makeInfoBlock(3, 1);
    const int id = bus.plug(sim::makeInstrument(initial));
    testing::ImageFiles files;
    int32_t v1, v2;
    ASSERT_EQ(QUNOLoadBinFile(files.write(testing::makeImageBytes(32224)).c_str(), &v1, &v2),
              32224);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(1007 * 6 + 5000 + 10));
    platform::setCurrentForTesting(nullptr);

    std::map<uint32_t, int> counts;
    for (const TimedPauseBus::Pause& pause : bus.pauses()) {
        ++counts[pause.askedMs];
        ASSERT_GE(pause.took, std::chrono::milliseconds(pause.askedMs)) << pause.askedMs;
    }
    EXPECT_EQ(counts[6], 1008);
    EXPECT_EQ(counts[5000], 1);
    EXPECT_EQ(counts[10], 1);
    EXPECT_EQ(bus.instrument(id).framesOfKind("info write-back").size(), 1u);
    testing::resetConnectionState();
}

}  // namespace
}  // namespace quno
