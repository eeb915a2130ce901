// The six memory exports against the simulator: regions, verified writes, progress, refusals.
#include <gtest/gtest.h>

#include <functional>

#include "memory/regions.h"
#include "quno_sdk.h"
#include "support/block_log.h"
#include "support/progress_recorder.h"
#include "support/simulated_port.h"

namespace quno {
namespace {

using testing::LoggedBlock;
using testing::ProgressRecorder;
using testing::Reports;

// Since 13 is odd, the bytes run through all 256 values before repeating: with seed 0 they start
// 5, 18, 31. A block stored at the wrong offset therefore shows up unless it is off by a multiple
// of 256.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + 5);
    return bytes;
}

class MemoryExports : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take an open port
    // for granted.
    void SetUp() override { ASSERT_TRUE(sim.open()); }

    std::vector<LoggedBlock> frames() { return testing::blockFrames(sim.instrument()); }
    // Counts over everything logged since the last clearFrameLog(), on both the memory map and the
    // flash, so a test with several calls has to clear the log between them.
    std::size_t count(char operation) {
        const auto all = frames();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(),
                          [&](const LoggedBlock& b) { return b.operation == operation; }));
    }
    // Reads the simulator's own storage rather than calling a read export, so the check adds no
    // frames to the log and does not depend on the read path.
    uint8_t at(bool memoryMap, uint32_t address) {
        return sim.instrument().withState([&](sim::InstrumentState& s) {
            return (memoryMap ? s.memoryMap : s.flash).read(address);
        });
    }

    testing::SimulatedPort sim;
};

TEST_F(MemoryExports, MemMapRegionWriteReportsThreeRuns) {
    const std::vector<uint8_t> data = pattern(100);
    ProgressRecorder recorder;
    ASSERT_TRUE(QUNOMemMapWriteEx(2, data.data(), 100, &ProgressRecorder::record));
    // The runs follow one another: erase, write, read-back. The erase counts in its 4096-byte
    // unit, the write in the caller's 100 bytes, and the read-back in whole 32-byte blocks, so 100
    // becomes 128. The write's counts start at 32 and its total comes twice, once for the short
    // last block and once to close the run.
    EXPECT_EQ(recorder.reports(), (Reports{{0, 4096},
                                           {4096, 4096},
                                           {32, 100},
                                           {64, 100},
                                           {96, 100},
                                           {100, 100},
                                           {100, 100},
                                           {0, 128},
                                           {32, 128},
                                           {64, 128},
                                           {96, 128},
                                           {128, 128}}));
    const auto sent = frames();
    // One erase, then ceil(100 / 32) = 4 writes and as many reads.
    ASSERT_EQ(sent.size(), 1u + 4u + 4u);
    EXPECT_EQ(sent[0], (LoggedBlock{'L', 'E', 0x20, 0x302000, 8}));
    // The last write carries only the 4 bytes left after 96. The third value is the byte count
    // less one, here 3, and the last is the frame length, 8 plus the 4 data bytes.
    EXPECT_EQ(sent[4], (LoggedBlock{'L', 'W', 3, 0x302000 + 96, 12}));
    // The read-back asks for a full 32 bytes (31 + 1) even where 4 remain, and its frame is 8 long
    // because a request carries no data.
    EXPECT_EQ(sent[8], (LoggedBlock{'L', 'R', 31, 0x302000 + 96, 8}));
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(at(true, 0x302000 + i), data[i]);
    // The callback hears of its own export only: one without a callback later reports to none.
    const std::size_t heard = recorder.reports().size();
    std::vector<uint8_t> back(100);
    ASSERT_TRUE(QUNOMemMapReadEx(2, back.data(), 100, nullptr));
    EXPECT_EQ(recorder.reports().size(), heard);
}

// Which calls exchange at all, and what they answer.
TEST_F(MemoryExports, RegionNumbersAndCapacityEdges) {
    // One byte more than the flash region's 0x8000, so the over-capacity case still points at real
    // memory.
    std::vector<uint8_t> buffer(0x8001, 0x5A);
    struct Case {
        const char* name;
        std::function<bool()> call;
        bool expected;
        std::size_t erases, writes, reads;
    };
    // The counts follow from the sizes: 0x8000 / 32 = 1024 blocks after a single large erase, and
    // 0x2000 / 32 = 256 blocks after two erases of 0x1000. A region write of 0 still erases once,
    // while a read of 0 exchanges nothing. The region read of 0xFE8001 is itself below 2^24, so
    // its refusal shows that the region's base counts towards the limit. 0xFFFFF001 rounded up to
    // 4096 would be 2^32, which wraps to 0 in 32 bits and would pass a limit checked only after
    // the rounding.
    const Case cases[] = {
        {"flash region 0, 0x8000",
         [&] { return QUNOSPIFlashWriteEx(0, buffer.data(), 0x8000, nullptr); }, true, 1, 1024,
         1024},
        {"flash region 0, 0x8001",
         [&] { return QUNOSPIFlashWriteEx(0, buffer.data(), 0x8001, nullptr); }, false, 0, 0, 0},
        {"memory map region 1, 0x2000",
         [&] { return QUNOMemMapWriteEx(1, buffer.data(), 0x2000, nullptr); }, true, 2, 256, 256},
        {"memory map region 1, 0x2001",
         [&] { return QUNOMemMapWriteEx(1, buffer.data(), 0x2001, nullptr); }, false, 0, 0, 0},
        {"region write of 0", [&] { return QUNOMemMapWriteEx(3, buffer.data(), 0, nullptr); }, true,
         1, 0, 0},
        {"region write of 33", [&] { return QUNOSPIFlashWriteEx(1, buffer.data(), 33, nullptr); },
         true, 1, 2, 2},
        {"read of 0", [&] { return QUNOSPIFlashRead(buffer.data(), 0, nullptr); }, true, 0, 0, 0},
        {"flash read region -1", [&] { return QUNOSPIFlashReadEx(-1, buffer.data(), 1, nullptr); },
         false, 0, 0, 0},
        {"flash read region 4", [&] { return QUNOSPIFlashReadEx(4, buffer.data(), 1, nullptr); },
         false, 0, 0, 0},
        {"memory map read region -1",
         [&] { return QUNOMemMapReadEx(-1, buffer.data(), 1, nullptr); }, false, 0, 0, 0},
        {"memory map read region 4", [&] { return QUNOMemMapReadEx(4, buffer.data(), 1, nullptr); },
         false, 0, 0, 0},
        {"flash write region -1",
         [&] { return QUNOSPIFlashWriteEx(-1, buffer.data(), 1, nullptr); }, false, 0, 0, 0},
        {"flash write region 4", [&] { return QUNOSPIFlashWriteEx(4, buffer.data(), 1, nullptr); },
         false, 0, 0, 0},
        {"memory map write region -1",
         [&] { return QUNOMemMapWriteEx(-1, buffer.data(), 1, nullptr); }, false, 0, 0, 0},
        {"memory map write region 4",
         [&] { return QUNOMemMapWriteEx(4, buffer.data(), 1, nullptr); }, false, 0, 0, 0},
        {"read into null", [&] { return QUNOSPIFlashRead(nullptr, 1, nullptr); }, false, 0, 0, 0},
        {"region read into null", [&] { return QUNOMemMapReadEx(0, nullptr, 1, nullptr); }, false,
         0, 0, 0},
        {"plain write from null", [&] { return QUNOSPIFlashWrite(nullptr, 1, nullptr); }, false, 0,
         0, 0},
        {"region write from null", [&] { return QUNOSPIFlashWriteEx(0, nullptr, 1, nullptr); },
         false, 0, 0, 0},
        // A count that a small buffer cannot hold: refused before anything is touched.
        {"read past 2^24", [&] { return QUNOSPIFlashRead(buffer.data(), 0x1000001, nullptr); },
         false, 0, 0, 0},
        {"region read past 2^24",
         [&] { return QUNOSPIFlashReadEx(3, buffer.data(), 0xFE8001, nullptr); }, false, 0, 0, 0},
        {"plain write past 2^24",
         [&] { return QUNOSPIFlashWrite(buffer.data(), 0x1000001, nullptr); }, false, 0, 0, 0},
        {"plain write rounding near 4 GiB",
         [&] { return QUNOSPIFlashWrite(buffer.data(), 0xFFFFF001u, nullptr); }, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // All cases share one simulator, so without this the frames of earlier cases would be
        // counted again.
        sim.instrument().clearFrameLog();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        // For the refused cases the three zeros matter as much as the false result: the arguments
        // are turned down before any erase, write or read goes out.
        EXPECT_EQ(count('E'), c.erases) << c.name;
        EXPECT_EQ(count('W'), c.writes) << c.name;
        EXPECT_EQ(count('R'), c.reads) << c.name;
    }
}

TEST_F(MemoryExports, RegionWriteOf33ReadsBack64AndComparesOnly33) {
    std::vector<uint8_t> data = pattern(33);
    // Byte 33 of the region keeps a value the write never sets; it is read back, not compared.
    sim.instrument().withState([](sim::InstrumentState& s) { s.flash.poke(0x8000 + 40, 0x00); });
    ASSERT_TRUE(QUNOSPIFlashWriteEx(1, data.data(), 33, nullptr));
    const auto sent = frames();
    // One erase, two writes and two reads: 33 bytes need ceil(33 / 32) = 2 blocks.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], (LoggedBlock{'Q', 'E', 0x52, 0x8000, 8}));
    EXPECT_EQ(sent[1], (LoggedBlock{'Q', 'W', 31, 0x8000, 40}));
    // The second block writes the single byte that remains, so the count less one is 0 and the
    // length 8 + 1 = 9. The matching read below still fetches 32.
    EXPECT_EQ(sent[2], (LoggedBlock{'Q', 'W', 0, 0x8020, 9}));
    EXPECT_EQ(sent[3], (LoggedBlock{'Q', 'R', 31, 0x8000, 8}));
    EXPECT_EQ(sent[4], (LoggedBlock{'Q', 'R', 31, 0x8020, 8}));
}

TEST_F(MemoryExports, PlainWriteOf5000ErasesWritesAndComparesTwoPagesWithFill) {
    std::vector<uint8_t> data = pattern(5000);
    // Left-overs in the second page must be erased, and read back as 0xFF fill.
    sim.instrument().withState([](sim::InstrumentState& s) { s.flash.poke(8000, 0x12); });
    ProgressRecorder recorder;
    ASSERT_TRUE(QUNOSPIFlashWrite(data.data(), 5000, &ProgressRecorder::record));
    // A plain write rounds 5000 up to 8192, giving two 4096-byte erases and 8192 / 32 = 256 blocks
    // each way. A region write does not pad its data like this: its 33 bytes go out as 33.
    EXPECT_EQ(count('E'), 2u);
    EXPECT_EQ(count('W'), 256u);
    EXPECT_EQ(count('R'), 256u);
    for (uint32_t i = 0; i < 8192; ++i) ASSERT_EQ(at(false, i), i < 5000 ? data[i] : 0xFF) << i;
    const Reports reports = recorder.reports();
    // The first two reports belong to the erase run, which already counts against the rounded
    // 8192. The last one closes the read-back.
    EXPECT_EQ(reports.front(), (testing::Report{0, 8192}));
    EXPECT_EQ(reports[1], (testing::Report{4096, 8192}));
    EXPECT_EQ(reports.back(), (testing::Report{8192, 8192}));
}

TEST_F(MemoryExports, PlainWriteOf0x8000UsesOneLargeUnitAnd0x9000NineSmallOnes) {
    std::vector<uint8_t> data = pattern(0x9000);
    ASSERT_TRUE(QUNOSPIFlashWrite(data.data(), 0x8000, nullptr));
    // 0x52 goes with the 0x8000-byte erase unit and 0x20 with the 0x1000-byte one used below.
    EXPECT_EQ(frames().front(), (LoggedBlock{'Q', 'E', 0x52, 0, 8}));
    EXPECT_EQ(count('E'), 1u);
    // Drops the first write's frames, so that the erase count and the index 8 below refer to the
    // second write alone.
    sim.instrument().clearFrameLog();
    ASSERT_TRUE(QUNOSPIFlashWrite(data.data(), 0x9000, nullptr));
    EXPECT_EQ(count('E'), 9u);
    // 0x9000 / 0x1000 = 9 erases, the ninth at 8 * 0x1000 = 0x8000. Finding it at index 8 also
    // shows that the erases all go out before the first write.
    EXPECT_EQ(frames()[8], (LoggedBlock{'Q', 'E', 0x20, 0x8000, 8}));
}

TEST_F(MemoryExports, ReadRunsAcrossRegionsWithoutACapacityCheck) {
    sim.instrument().withState([](sim::InstrumentState& s) {
        // Marks the first byte of each 0x1000 page with its page number, 0x10 to 0x1F, so a page
        // read from the wrong address is noticed.
        for (uint32_t a = 0x10000; a < 0x20000; a += 0x1000)
            s.flash.poke(a, static_cast<uint8_t>(a >> 12));
        s.flash.poke(0x1FFFF, 0x77);
    });
    std::vector<uint8_t> buffer(0x10000);
    ASSERT_TRUE(QUNOSPIFlashReadEx(2, buffer.data(), 0x10000, nullptr));
    for (uint32_t a = 0x10000; a < 0x20000; a += 0x1000) EXPECT_EQ(buffer[a - 0x10000], a >> 12);
    EXPECT_EQ(buffer.back(), 0x77);
    const auto sent = frames();
    EXPECT_EQ(sent.size(), 0x10000u / 32);
    // The last of the 2048 blocks starts 32 bytes before the end: 0x20000 - 0x20 = 0x1FFE0.
    EXPECT_EQ(sent.back().address, 0x1FFE0u);
}

TEST_F(MemoryExports, AMismatchOfOneByteFailsAlthoughEveryExchangeSucceeded) {
    const std::vector<uint8_t> data = pattern(64);
    sim.instrument().withState([](sim::InstrumentState& s) {
        s.flippedReadByte = sim::InstrumentState::FlippedReadByte{false, 0x10000 + 17};
    });
    EXPECT_FALSE(QUNOSPIFlashWriteEx(2, data.data(), 64, nullptr));
    // The wrong byte, at offset 17, lies in the first block, yet both blocks of the 64 bytes are
    // read: a mismatch does not cut the read-back short.
    EXPECT_EQ(count('R'), 2u) << "the read-back ran to its end";
    EXPECT_EQ(at(false, 0x10000 + 17), data[17]) << "the flash holds the data; the read lied";
}

// Region 1 with 16 bytes is an erase, one write and one read-back: the instrument leaving
// the bus at each of them ends the write there, with nothing sent after it.
TEST(MemoryWriteFailures, AFailedStepEndsTheWriteWithNothingAfterIt) {
    const std::vector<uint8_t> data(16, 0xA5);
    for (std::size_t answered = 0; answered < 3; ++answered) {
        // Each round needs a fresh port and instrument, because the one before has left the bus.
        testing::SimulatedPort sim;
        ASSERT_TRUE(sim.open());
        sim.instrument().dropOffAfterFrames(answered);
        EXPECT_FALSE(QUNOSPIFlashWriteEx(1, data.data(), 16, nullptr));
        // The unanswered frame is logged as well. With answered = 0 only the erase appears; with 2
        // the erase, the write and the failed read make three.
        EXPECT_EQ(testing::blockFrames(sim.instrument()).size(), answered + 1);
    }
}

TEST_F(MemoryExports, CountZeroCasesReportAndNeedNoPort) {
    state().port.close();
    struct Case {
        std::function<bool()> call;
        Reports expected;
    };
    // With a count of 0 a null buffer is accepted. The plain write reports {0, 0} once for each of
    // its three runs, a read once for its only run. Region writes are absent because they erase
    // even for 0 bytes and so do need the port.
    const Case cases[] = {
        {[] { return QUNOSPIFlashWrite(nullptr, 0, &ProgressRecorder::record); },
         {{0, 0}, {0, 0}, {0, 0}}},
        {[] { return QUNOSPIFlashRead(nullptr, 0, &ProgressRecorder::record); }, {{0, 0}}},
        {[] { return QUNOMemMapReadEx(1, nullptr, 0, &ProgressRecorder::record); }, {{0, 0}}},
    };
    for (const Case& c : cases) {
        ProgressRecorder recorder;
        EXPECT_TRUE(c.call());
        EXPECT_EQ(recorder.reports(), c.expected);
    }
}

TEST(MemoryWithoutPort, EveryExchangingMemoryExportFails) {
    // The port lives in the library state that the tests of this process share, so it is closed
    // explicitly rather than assumed closed. The regions and counts below are valid ones, which
    // leaves the missing port as the reason for each failure.
    state().port.close();
    uint8_t buffer[32] = {};
    EXPECT_FALSE(QUNOSPIFlashRead(buffer, 1, nullptr));
    EXPECT_FALSE(QUNOSPIFlashReadEx(0, buffer, 1, nullptr));
    EXPECT_FALSE(QUNOMemMapReadEx(0, buffer, 1, nullptr));
    EXPECT_FALSE(QUNOSPIFlashWrite(buffer, 1, nullptr));
    EXPECT_FALSE(QUNOSPIFlashWriteEx(0, buffer, 1, nullptr));
    EXPECT_FALSE(QUNOMemMapWriteEx(2, buffer, 1, nullptr));
    EXPECT_FALSE(QUNOStartLCMCalibration());
    EXPECT_FALSE(QUNOStopLCMCalibration(nullptr));
}

TEST(RegionTables, RowsAndLookup) {
    EXPECT_EQ(flashRegions[3].base + flashRegions[3].capacity, 0x200000u);
    // Each flash region must begin exactly where the one before ends, with no gap or overlap. The
    // memory map rows do not join up like this: region 2 ends at 0x302000 + 0x1000 = 0x303000 and
    // region 3 starts at 0x308000.
    for (std::size_t i = 0; i + 1 < flashRegions.size(); ++i)
        EXPECT_EQ(flashRegions[i].base + flashRegions[i].capacity, flashRegions[i + 1].base);
    EXPECT_EQ(memMapRegions[1].base, 0x300000u);
    EXPECT_EQ(memMapRegions[3].base, 0x308000u);
    EXPECT_FALSE(findRegion(flashRegions, -1));
    EXPECT_FALSE(findRegion(flashRegions, 4));
    EXPECT_EQ(findRegion(memMapRegions, 2)->capacity, 0x1000u);
}

}  // namespace
}  // namespace quno
