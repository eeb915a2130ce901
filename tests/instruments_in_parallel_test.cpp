// Two instruments open in one process, each an Instrument of its own: read and written from
// threads at once, each gets its own data, and neither waits for the other's lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "core/instrument.h"
#include "link/discovery.h"
#include "link/discovery_identity.h"
#include "memory/memory_operations.h"
#include "quno_sdk.h"
#include "support/instrument_states.h"
#include "support/recording_bus.h"

namespace quno {
namespace {

// Bytes that tell the instruments apart: `seed` makes each run of them its own.
std::vector<uint8_t> patternOf(uint8_t seed, std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return bytes;
}

class TwoInstruments : public ::testing::Test {
protected:
    void SetUp() override {
        ids[0] = bus.plug(sim::makeInstrument(testing::readingAs(1111)), 3);
        ids[1] = bus.plug(sim::makeInstrument(testing::readingAs(2222)), 4);
        for (int i = 0; i < 2; ++i) {
            InstrumentIdentity which;
            which.interfacePath = bus.interfacePath(ids[i]);
            ASSERT_EQ(openInstrument(instruments[i], sameInstrumentFilter(which), 1, nullptr), 1);
            ASSERT_EQ(instruments[i].identity.get().interfacePath, which.interfacePath);
        }
    }

    testing::RecordingBus bus{20};
    int ids[2] = {0, 0};
    Instrument instruments[2];
};

TEST_F(TwoInstruments, ReadAndWrittenFromThreadsAtOnceEachGetsItsOwnData) {
    constexpr int kRounds = 4;
    constexpr uint32_t kSize = 6000;
    auto run = [&](int which) {
        Instrument& instrument = instruments[which];
        int good = 0;
        for (int round = 0; round < kRounds; ++round) {
            const std::vector<uint8_t> data = patternOf(uint8_t(which * 16 + round), kSize);
            std::vector<uint8_t> back(kSize);
            int32_t status[5] = {};
            double value = 0;
            const bool wrote =
                flashWriteRegion(instrument, 3, data.data(), kSize, {}) == WriteOutcome::Done;
            const bool read = flashReadRegion(instrument, 3, back.data(), kSize, {});
            const int32_t readout = readValue(instrument, &status[0], &status[1], &status[2],
                                              &status[3], &status[4], &value);
            const double expected = which == 0 ? 11.11 : 22.22;
            if (wrote && read && back == data && readout == QUNO_RESULT_OK &&
                std::abs(value - expected) < 1e-9)
                ++good;
        }
        return good;
    };
    std::future<int> first = std::async(std::launch::async, run, 0);
    std::future<int> second = std::async(std::launch::async, run, 1);
    EXPECT_EQ(first.get(), kRounds);
    EXPECT_EQ(second.get(), kRounds);

    // Each instrument's flash holds its own last pattern, and nothing of the other's.
    for (int which = 0; which < 2; ++which) {
        const std::vector<uint8_t> last = patternOf(uint8_t(which * 16 + kRounds - 1), kSize);
        const sim::InstrumentState held = bus.instrument(ids[which]).stateCopy();
        for (uint32_t i = 0; i < kSize; ++i)
            ASSERT_EQ(held.flash.read(0x018000 + i), last[i])
                << "instrument " << which << " @" << i;
    }
    // The default instrument was never opened: the exports have nothing to talk to.
    EXPECT_EQ(QUNOUpdateSetting(1, 2, 3, 4), QUNO_RESULT_NO_PORT);
}

// Each instrument has a lock of its own: while the first one's is held, the second one works.
TEST_F(TwoInstruments, OneInstrumentsLockDoesNotHoldUpTheOther) {
    std::future<int32_t> blocked;
    {
        platform::Hold<platform::Lock> held(instruments[0].apiLock);
        EXPECT_EQ(updateSetting(instruments[1], 1, 2, 3, 4), QUNO_RESULT_OK);
        std::vector<uint8_t> back(64);
        EXPECT_TRUE(flashRead(instruments[1], back.data(), 64, {}));
        blocked = std::async(std::launch::async,
                             [&] { return updateSetting(instruments[0], 5, 6, 7, 8); });
        EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "the first instrument's own exchange waits for its lock";
    }
    EXPECT_EQ(blocked.get(), QUNO_RESULT_OK);
}

}  // namespace
}  // namespace quno
