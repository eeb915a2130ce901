// The LCM calibration exports against the simulator.
#include <gtest/gtest.h>

#include "quno_sdk.h"
#include "support/block_log.h"
#include "support/progress_recorder.h"
#include "support/simulated_port.h"

namespace quno {
namespace {

using testing::LoggedBlock;
using testing::ProgressRecorder;
using testing::Reports;
using Kind = sim::AnswerFault::Kind;

// Exercises the start and stop exports of the LCM calibration against the simulator. Both depend
// on a whole 26-byte answer; stop then stores 24 bytes of it through the flash commands, which the
// tests follow in the block frames, the progress reports and the simulated flash.
TEST(Lcm, StartNeedsAWhole26ByteAnswerWhateverItHolds) {
    struct Case {
        std::vector<sim::AnswerFault> faults;
        bool expected;
    };
    // Only the length decides: garbage of full length passes, while 25 bytes, one short, fail.
    const Case cases[] = {
        {{}, true},
        {{{Kind::Garbage, "lcm"}}, true},
        {{{Kind::Short, "lcm", 25}}, false},
        {{{Kind::Silent, "lcm"}}, false},
    };
    for (const Case& c : cases) {
        testing::SimulatedPort sim;
        for (const auto& fault : c.faults) sim.instrument().addFault(fault);
        ASSERT_TRUE(sim.open());
        EXPECT_EQ(QUNOStartLCMCalibration(), c.expected);
        const auto lcm = sim.instrument().framesOfKind("lcm");
        ASSERT_EQ(lcm.size(), 1u);
        sim::Bytes start(26, 0x00);
        start[0] = 'M';
        start[1] = 0x01;
        EXPECT_EQ(lcm[0].bytes, start);
        EXPECT_TRUE(sim.instrument().framesOfKind("block").empty());
    }
}

TEST(Lcm, StopStoresTheCalibrationBytesInFlashRegionTwo) {
    testing::SimulatedPort sim;
    std::array<uint8_t, 24> calibration{};
    for (std::size_t i = 0; i < calibration.size(); ++i)
        calibration[i] = static_cast<uint8_t>(0x90 + i);
    sim.instrument().withState([&](sim::InstrumentState& s) {
        s.lcmCalibration = calibration;
        // Region 2 runs from 0x10000 for 32768 bytes, so this is its last byte; reading 0xFF there
        // later proves the erase covered the whole region.
        s.flash.poke(0x17FFF, 0x00);  // the end of region 2, erased by the store
    });
    ASSERT_TRUE(sim.open());

    ProgressRecorder recorder;
    ASSERT_TRUE(QUNOStopLCMCalibration(&ProgressRecorder::record));
    EXPECT_EQ(recorder.reports(),
              (Reports{{0, 32768}, {32768, 32768}, {24, 24}, {24, 24}, {0, 32}, {32, 32}}));
    // Length fields hold the count less one: 23 for the 24 bytes written, 31 for the read-back,
    // which is rounded up to a 32-byte piece. That is why the last reports count to 32, not 24.
    EXPECT_EQ(testing::blockFrames(sim.instrument()),
              (std::vector<LoggedBlock>{{'Q', 'E', 0x52, 0x10000, 8},
                                        {'Q', 'W', 23, 0x10000, 32},
                                        {'Q', 'R', 31, 0x10000, 8}}));
    EXPECT_EQ(sim.instrument().stateCopy().flash.read(0x17FFF), 0xFF);

    uint8_t stored[25] = {};
    // Guard byte: though reads go in 32-byte pieces, only the 24 requested bytes may reach the
    // caller's buffer.
    stored[24] = 0xEE;
    ASSERT_TRUE(QUNOSPIFlashReadEx(2, stored, 24, nullptr));
    EXPECT_TRUE(std::equal(calibration.begin(), calibration.end(), stored));
    EXPECT_EQ(stored[24], 0xEE);
}

// A 25-byte answer must stop the store before the erase, so the old region contents survive.
TEST(Lcm, StopWithoutAWholeAnswerStoresNothingAndReportsNoProgress) {
    testing::SimulatedPort sim;
    sim.instrument().addFault({Kind::Short, "lcm", 25});
    ASSERT_TRUE(sim.open());
    ProgressRecorder recorder;
    EXPECT_FALSE(QUNOStopLCMCalibration(&ProgressRecorder::record));
    EXPECT_TRUE(recorder.reports().empty());
    EXPECT_TRUE(sim.instrument().framesOfKind("block").empty());
    // Nor does a later export without a callback of its own report to it.
    uint8_t back[24];
    ASSERT_TRUE(QUNOSPIFlashReadEx(2, back, sizeof back, nullptr));
    EXPECT_TRUE(recorder.reports().empty());
}

TEST(Lcm, StopOfZeroBytesWithoutACallbackStoresZeros) {
    testing::SimulatedPort sim;
    sim.instrument().withState([](sim::InstrumentState& s) { s.lcmCalibration.fill(0x00); });
    ASSERT_TRUE(sim.open());
    ASSERT_TRUE(QUNOStopLCMCalibration(nullptr));
    const sim::InstrumentState after = sim.instrument().stateCopy();
    // Erased flash reads 0xFF, so zeros here must have been written. 0x10018 is 0x10000 plus 24,
    // the first byte past the data, and must stay erased.
    for (uint32_t a = 0x10000; a < 0x10018; ++a) EXPECT_EQ(after.flash.read(a), 0x00);
    EXPECT_EQ(after.flash.read(0x10018), 0xFF);
}

}  // namespace
}  // namespace quno
