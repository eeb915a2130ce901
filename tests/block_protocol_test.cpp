// readBlocks, writeBlocks and eraseBlocks against the simulator: the frames they send, the
// progress they report, the time-outs they set, and how they fail.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

#include "memory/block_protocol.h"
#include "support/block_log.h"
#include "support/eventually.h"
#include "support/progress_recorder.h"
#include "support/recording_port.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

using testing::LoggedBlock;
using testing::Reports;
using Kind = sim::AnswerFault::Kind;
using Clock = std::chrono::steady_clock;

// Gives each test its own simulated instrument, reached through a port that records the read
// time-outs set on it. Tests call the block functions directly, then compare the instrument's
// frame log, the port's record and the progress reports with what they expect.
class BlockProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so tests may use the port
        // without checking it.
        port = testing::openRecording(sim);
        ASSERT_NE(port, nullptr);
    }

    // The name does not hide the namespace in frames::kSerialFlash: lookup before :: passes over
    // functions.
    std::vector<LoggedBlock> frames() { return testing::blockFrames(sim.instrument()); }
    // Looks into the simulator's memory directly, so the check does not depend on readBlocks.
    uint8_t flashAt(uint32_t address) {
        return sim.instrument().withState(
            [&](sim::InstrumentState& s) { return s.flash.read(address); });
    }

    // Declared before the port so that it is destroyed after the fixture's reference to the port
    // is released.
    testing::SimulatedPort sim;
    std::shared_ptr<testing::RecordingPort> port;
    testing::ProgressRecorder progress;
    // Where the operations under test report their progress.
    const ProgressSink toRecorder = &testing::ProgressRecorder::record;
};

// Byte i is seed + 7i + 1 modulo 256: with seed 0 the bytes run 1, 8, 15. As 7 is odd, no value
// repeats within 256 bytes, so a shifted or swapped piece shows up in a comparison.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    return bytes;
}

// Reads and writes of 0, 1, 32, 33 and 40 bytes: the pieces, their byte 4 and addresses.
TEST_F(BlockProtocol, ReadsAndWritesAreCutIntoPiecesOf32) {
    struct Case {
        uint32_t count;
        std::vector<std::pair<uint8_t, uint32_t>> pieces;  // byte 4, offset from the start
    };
    // Byte 4 is the piece's length less one: 33 bytes make a piece of 32 (31, at offset 0) and one
    // of 1 (0, at offset 32). A count of 0 makes no piece.
    const Case cases[] = {
        {0, {}}, {1, {{0, 0}}}, {32, {{31, 0}}}, {33, {{31, 0}, {0, 32}}}, {40, {{31, 0}, {7, 32}}},
    };
    const uint32_t base = 0x18000;
    for (const Case& c : cases) {
        sim.instrument().clearFrameLog();
        const std::vector<uint8_t> data = pattern(c.count, static_cast<uint8_t>(c.count));
        ASSERT_EQ(writeBlocks(base, data.data(), c.count, frames::kSerialFlash, toRecorder), 1);
        // The extra byte is a guard against writing past the count, and keeps the vector from
        // being empty when the count is 0.
        std::vector<uint8_t> back(c.count + 1, 0xEE);
        ASSERT_EQ(readBlocks(base, back.data(), c.count, frames::kSerialFlash, toRecorder), 1);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), data) << c.count;
        EXPECT_EQ(back.back(), 0xEE) << "nothing past the count";

        // The log holds all the writes first, then all the reads. A write frame is 8 bytes plus
        // its data, so 33 bytes give frames of 40 and 9, while a read frame is 8 whatever it asks
        // for.
        std::vector<LoggedBlock> expected;
        for (const auto& [length, offset] : c.pieces)
            expected.push_back({'Q', 'W', length, base + offset, 8u + length + 1u});
        for (const auto& [length, offset] : c.pieces)
            expected.push_back({'Q', 'R', length, base + offset, 8});
        EXPECT_EQ(frames(), expected) << c.count << " bytes";

        // Erase the span again so that the next, longer write lands on erased flash.
        ASSERT_EQ(eraseBlocks(base, 1, frames::kSerialFlash, toRecorder), 1);
        sim.instrument().clearFrameLog();
    }
}

TEST_F(BlockProtocol, EraseUnitCodesCountsAndReadTimeouts) {
    struct Case {
        uint32_t count;
        uint8_t code;
        std::size_t frameCount;
        uint32_t unit;
        uint32_t answerMs;
    };
    // A count that is a multiple of 0x8000 goes in units of that size, the others in units of
    // 0x1000, rounded up. So 1 byte erases 0x1000, 0x9000 takes nine small units rather than a mix
    // of sizes, and 0x1E8000 is 61 large ones. The larger unit is given longer to answer.
    const Case cases[] = {
        {1, 0x20, 1, 0x1000, 400},
        {0x8000, 0x52, 1, 0x8000, 2000},
        {0x9000, 0x20, 9, 0x1000, 400},
        {0x1E8000, 0x52, 61, 0x8000, 2000},
    };
    const uint32_t base = 0x200000;
    for (const Case& c : cases) {
        sim.instrument().clearFrameLog();
        // The port's record grows over the whole test, so only the entries past this mark belong
        // to the case. One read per frame is expected, each made under the unit's own time-out.
        const std::size_t readsBefore = port->readTimeoutAtReads().size();
        ASSERT_EQ(eraseBlocks(base, c.count, frames::kSerialFlash, toRecorder), 1);

        const std::vector<LoggedBlock> sent = frames();
        ASSERT_EQ(sent.size(), c.frameCount) << c.count;
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i],
                      (LoggedBlock{'Q', 'E', c.code, base + static_cast<uint32_t>(i) * c.unit, 8}));
        const std::vector<uint32_t> reads = port->readTimeoutAtReads();
        ASSERT_EQ(reads.size() - readsBefore, c.frameCount);
        for (std::size_t i = readsBefore; i < reads.size(); ++i) EXPECT_EQ(reads[i], c.answerMs);
        EXPECT_EQ(port->readTimeoutNow(), 100u) << "the normal time-out is back";
    }
}

TEST_F(BlockProtocol, ProgressSequences) {
    const std::vector<uint8_t> data = pattern(40);
    std::vector<uint8_t> buffer(40);
    struct Case {
        const char* name;
        std::function<int()> run;
        Reports expected;
    };
    // Reads and erases report a piece by the count before it, writes by the count after it, and
    // success adds a closing report of the full total. Reading 40 bytes thus gives 0, 32, 40 and
    // writing them 32, 40, 40. An erase counts in rounded units, so 40 bytes report a total of
    // 4096. With a count of 0 only the closing report is left.
    const Case cases[] = {
        {"read 40",
         [&] { return readBlocks(0, buffer.data(), 40, frames::kMemoryMap, toRecorder); },
         {{0, 40}, {32, 40}, {40, 40}}},
        {"write 40",
         [&] { return writeBlocks(0, data.data(), 40, frames::kMemoryMap, toRecorder); },
         {{32, 40}, {40, 40}, {40, 40}}},
        {"erase 40",
         [&] { return eraseBlocks(0, 40, frames::kMemoryMap, toRecorder); },
         {{0, 4096}, {4096, 4096}}},
        {"read 0",
         [&] { return readBlocks(0, nullptr, 0, frames::kMemoryMap, toRecorder); },
         {{0, 0}}},
        {"write 0",
         [&] { return writeBlocks(0, nullptr, 0, frames::kMemoryMap, toRecorder); },
         {{0, 0}}},
        {"erase 0", [&] { return eraseBlocks(0, 0, frames::kMemoryMap, toRecorder); }, {{0, 0}}},
    };
    for (const Case& c : cases) {
        // The sink is a static function with no recorder of its own, so a fresh recorder for each
        // case collects that case's reports alone.
        testing::ProgressRecorder recorder;
        EXPECT_EQ(c.run(), 1) << c.name;
        EXPECT_EQ(recorder.reports(), c.expected) << c.name;
    }
}

TEST_F(BlockProtocol, ZeroCountsSendNothingButWritesAndErasesStillSetAndRestoreTimeouts) {
    EXPECT_EQ(writeBlocks(0, nullptr, 0, frames::kSerialFlash, toRecorder), 1);
    EXPECT_EQ(eraseBlocks(0, 0, frames::kSerialFlash, toRecorder), 1);
    // Each call sets 2000 and puts 100 back, first the write, then the erase. An erase of 0 bytes
    // gets the time-out of the large unit, 0 being a multiple of 0x8000.
    EXPECT_EQ(port->readTimeoutSettings(), (std::vector<uint32_t>{2000, 100, 2000, 100}));
    EXPECT_TRUE(sim.instrument().frameLog().empty());

    // With the port closed, an operation with nothing to transfer must still succeed.
    state().port.close();
    EXPECT_EQ(readBlocks(0, nullptr, 0, frames::kSerialFlash, toRecorder), 1);
    EXPECT_EQ(writeBlocks(0, nullptr, 0, frames::kSerialFlash, toRecorder), 1);
    EXPECT_EQ(eraseBlocks(0, 0, frames::kSerialFlash, toRecorder), 1);
}

// The instrument behaves as NOR flash: programming only clears bits, erase sets 0xFF, and the
// two spaces are separate memories.
TEST_F(BlockProtocol, MemoriesBehaveAsNorFlash) {
    // Programming ANDs the new byte into the old: 0xF0 then 0x3C leaves 0x30, and 0x0F then 0xFF
    // stays 0x0F.
    const uint8_t first[] = {0xF0, 0x0F};
    const uint8_t second[] = {0x3C, 0xFF};
    ASSERT_EQ(writeBlocks(0x1FFE, first, 2, frames::kSerialFlash, toRecorder), 1);
    ASSERT_EQ(writeBlocks(0x1FFE, second, 2, frames::kSerialFlash, toRecorder), 1);
    uint8_t back[2];
    ASSERT_EQ(readBlocks(0x1FFE, back, 2, frames::kSerialFlash, toRecorder), 1);
    EXPECT_EQ(back[0], 0x30);
    EXPECT_EQ(back[1], 0x0F);
    ASSERT_EQ(readBlocks(0x1FFE, back, 2, frames::kMemoryMap, toRecorder), 1);
    EXPECT_EQ(back[0], 0xFF) << "the memory map is another memory";

    // One byte is rounded up to the unit 0x1000 to 0x1FFF, which takes in both bytes written at
    // 0x1FFE.
    ASSERT_EQ(eraseBlocks(0x1000, 1, frames::kSerialFlash, toRecorder), 1);
    EXPECT_EQ(flashAt(0x1FFE), 0xFF);
    EXPECT_EQ(sim.instrument().stateCopy().flash.pagesHeld(), 0u) << "erased pages take no room";
}

// The boot loader keeps the flash reachable while it programs.
TEST_F(BlockProtocol, FlashStaysReachableWhileTheInstrumentProgrammes) {
    // The mode is set in the simulator's state, not by a frame, and holds for the erase, the write
    // and the read below.
    sim.instrument().withState([](sim::InstrumentState& s) { s.mode = sim::Mode::Programming; });
    const std::vector<uint8_t> data = pattern(40);
    std::vector<uint8_t> back(40);
    ASSERT_EQ(eraseBlocks(0x18000, 40, frames::kSerialFlash, toRecorder), 1);
    ASSERT_EQ(writeBlocks(0x18000, data.data(), 40, frames::kSerialFlash, toRecorder), 1);
    ASSERT_EQ(readBlocks(0x18000, back.data(), 40, frames::kSerialFlash, toRecorder), 1);
    EXPECT_EQ(back, data);
}

// Spans past the 24-bit address space and null buffers are refused before any exchange.
TEST_F(BlockProtocol, RefusesSpansPastTheAddressSpaceAndNullBuffers) {
    uint8_t buffer[64] = {};
    // 0xFFFFE0 + 32 is exactly 2^24, so the last byte read is 0xFFFFFF and the span is still
    // allowed.
    EXPECT_EQ(readBlocks(0xFFFFE0, buffer, 32, frames::kSerialFlash, toRecorder), 1)
        << "up to the last byte";
    // The allowed read left a frame in the log, which must be empty for the check at the end.
    sim.instrument().clearFrameLog();

    struct Case {
        const char* name;
        std::function<int()> run;
    };
    // Two cases would wrap to 0 in 32-bit arithmetic and so look harmless: 0x10 + 0xFFFFFFF0, and
    // 0xFFFFF001 rounded up to a multiple of 0x1000. In another, 0x1001 bytes round up to 0x2000,
    // which from 0xFFF000 ends at 0x1001000. A null buffer is refused here because the count is 1;
    // with 0 it is accepted.
    const Case cases[] = {
        {"read past the end",
         [&] { return readBlocks(0xFFFFF0, buffer, 32, frames::kSerialFlash, toRecorder); }},
        {"read at 2^24",
         [&] { return readBlocks(0x1000000, buffer, 1, frames::kSerialFlash, toRecorder); }},
        {"read of 4 GiB",
         [&] { return readBlocks(0x10, buffer, 0xFFFFFFF0u, frames::kSerialFlash, toRecorder); }},
        {"write past the end",
         [&] { return writeBlocks(0xFFFFFF, buffer, 2, frames::kMemoryMap, toRecorder); }},
        {"erase rounding past the end",
         [&] { return eraseBlocks(0xFFF000, 0x1001, frames::kSerialFlash, toRecorder); }},
        {"erase rounding near 4 GiB",
         [&] { return eraseBlocks(0, 0xFFFFF001u, frames::kSerialFlash, toRecorder); }},
        {"read into null",
         [&] { return readBlocks(0, nullptr, 1, frames::kSerialFlash, toRecorder); }},
        {"write from null",
         [&] { return writeBlocks(0, nullptr, 1, frames::kSerialFlash, toRecorder); }},
    };
    for (const Case& c : cases) {
        testing::ProgressRecorder recorder;
        EXPECT_EQ(c.run(), 0) << c.name;
        EXPECT_TRUE(recorder.reports().empty()) << c.name;
    }
    EXPECT_TRUE(sim.instrument().frameLog().empty());
}

// A failing piece ends the operation: no further frame, no further report, and the normal
// read time-out back in force.
TEST_F(BlockProtocol, FailuresEndTheOperationAtOnce) {
    // 128 bytes are four pieces, and the erase of 0x2000 below is two units, so an operation that
    // carried on after the failure would log more than one frame.
    const std::vector<uint8_t> data = pattern(128);
    std::vector<uint8_t> buffer(128);
    struct Case {
        const char* name;
        sim::AnswerFault fault;
        char operation;
    };
    // The late answer comes after 600 ms, beyond the 400 ms allowed for a small erase unit.
    const Case cases[] = {
        {"short read answer", {Kind::Short, "block", 10, {}, -1}, 'R'},
        {"63-byte read answer", {Kind::Short, "block", 63, {}, -1}, 'R'},
        {"silent write", {Kind::Silent, "block", 0, {}, -1}, 'W'},
        {"63-byte write answer", {Kind::Short, "block", 63, {}, -1}, 'W'},
        {"late erase answer", {Kind::Late, "block", 0, std::chrono::milliseconds(600), -1}, 'E'},
    };
    // The port is not reopened between cases, so from the second on each operation starts on the
    // link its predecessor left out of step.
    for (const Case& c : cases) {
        sim.instrument().clearFaults();
        sim.instrument().clearFrameLog();
        sim.instrument().addFault(c.fault);
        testing::ProgressRecorder recorder;
        // Neither success nor failure, so a case whose letter matches no operation fails the check
        // below.
        int result = -1;
        if (c.operation == 'R')
            result = readBlocks(0, buffer.data(), 128, frames::kSerialFlash, toRecorder);
        if (c.operation == 'W')
            result = writeBlocks(0, data.data(), 128, frames::kSerialFlash, toRecorder);
        if (c.operation == 'E') result = eraseBlocks(0, 0x2000, frames::kSerialFlash, toRecorder);
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(frames().size(), 1u) << c.name << ": nothing after the failure";
        // The first piece fails, so even the report of 0 done is missing: a read or erase reports
        // a piece only once it has been answered.
        EXPECT_TRUE(recorder.reports().empty()) << c.name;
        EXPECT_EQ(port->readTimeoutNow(), 100u) << c.name;
        // Whatever the instrument still sends for the failed frame is the next exchange's to
        // discard: the link is out of step until then.
        const std::optional<LinkStep> step = state().port.linkStep(*port);
        ASSERT_TRUE(step.has_value());
        EXPECT_TRUE(step->outOfStep) << c.name;
    }
}

// The instrument leaving the bus, or the port being closed under a transfer: false at the
// next frame, no hang, no frame and no report after the failure.
TEST_F(BlockProtocol, DropOffMidTransferFailsAtTheNextFrame) {
    std::vector<uint8_t> buffer(320);
    // The 320 bytes are ten pieces. Three are answered, and the third is reported as 64 done
    // because reads report the count before the piece.
    sim.instrument().dropOffAfterFrames(3);
    const auto start = Clock::now();
    EXPECT_EQ(readBlocks(0, buffer.data(), 320, frames::kSerialFlash, toRecorder), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(frames().size(), 4u) << "three answered, the fourth unanswered, none after";
    EXPECT_EQ(progress.reports(), (Reports{{0, 320}, {32, 320}, {64, 320}}));
}

// Closes the port from inside a report, as a host callback might, once 32 bytes are done. In a
// write that is the first report; a read would report 0 before it. Recording comes first so that
// this report is kept.
void closePortOnSecondReport(uint32_t done, uint32_t total) {
    testing::ProgressRecorder::record(done, total);
    if (done == 32) state().port.close();
}

TEST_F(BlockProtocol, PortClosedMidTransferFailsAtTheNextFrame) {
    const std::vector<uint8_t> data = pattern(320);
    EXPECT_EQ(writeBlocks(0, data.data(), 320, frames::kSerialFlash, &closePortOnSecondReport), 0);
    // The second piece finds the port closed, so it sends no frame and the write returns 0.
    EXPECT_EQ(frames().size(), 1u);
    EXPECT_EQ(progress.reports(), (Reports{{32, 320}}));
}

}  // namespace
}  // namespace quno
