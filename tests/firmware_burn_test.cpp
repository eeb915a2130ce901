// QUNOBurnBinFile over the simulated bus: the choice of procedure, the report sequences, the
// frames the boot loader and the flash receive, the restart and the write-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "firmware/burn_report.h"
#include "support/burn_fixture.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using testing::BurnRecorder;
using testing::BurnReport;
using testing::BurnReports;
using Kind = sim::AnswerFault::Kind;
using testing::blockFrames;
using testing::bootLoaderReports;
using testing::Burn;
using testing::kImageVersion1;
using testing::kImageVersion2;
using testing::largeImageReports;

TEST_F(Burn, BootLoaderBurnsVerifiesRestartsAndWritesTheInfoBlockBack) {
    sim::Instrument& sim = plugInstrument(3);
    const std::vector<uint8_t> image = load(32224, 3);
    const sim::InfoBlock original = sim.stateCopy().infoBlock;

    EXPECT_EQ(burn(), QUNO_BURN_OK);

    EXPECT_EQ(reports(), bootLoaderReports(1007));
    EXPECT_EQ(count("FWPS"), 1u);
    EXPECT_EQ(count("FWPW"), 1007u);
    EXPECT_EQ(count("FWPR"), 1007u);
    EXPECT_EQ(count("FWPU"), 1u);
    EXPECT_EQ(count("info write-back"), 1u);
    const sim::InstrumentState after = sim.stateCopy();
    ASSERT_EQ(after.bootLoader.firmware.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.bootLoader.firmware.begin()));

    // The instrument keeps the written-back block: 3, 14 and 15 changed, the rest as it was.
    for (std::size_t i = 0; i < 64; ++i) {
        const uint8_t want = i == 3    ? 0xFF
                             : i == 14 ? kImageVersion1
                             : i == 15 ? kImageVersion2
                                       : original[i];
        EXPECT_EQ(after.infoBlock[i], want) << "byte " << i;
    }
    // Its answer stays in DeviceInfoBlock, and steers the next load.
    EXPECT_TRUE(std::equal(after.infoBlock.begin(), after.infoBlock.end(),
                           state().deviceInfoBlock.get().bytes.begin()));

    EXPECT_EQ(bus.pausesOf(6), 1008u);  // after "FWPS" and after every block written
    EXPECT_EQ(bus.pausesOf(5000), 1u);
    EXPECT_EQ(bus.pausesOf(10), 1u);
    EXPECT_FALSE(state().port.isOpen());
    EXPECT_EQ(burnCallbackInUse(), nullptr);
    EXPECT_FALSE(state().burnGate.isRunning());
    // The image stays loaded: the same one can be burned again.
    EXPECT_EQ(heldImage().get().blockCount, 1007);
}

// What the library keeps after the write-back is the instrument's answer, not the block it
// sent: here the answer differs from it in every byte.
TEST_F(Burn, TheKeptBlockIsTheWriteBacksAnswerNotTheBlockSent) {
    sim::Instrument& sim = plugInstrument(3);
    load(32224, 3);
    sim.addFault({Kind::Garbage, "info write-back"});

    EXPECT_EQ(burn(), QUNO_BURN_OK);
    const auto sent = sim.framesOfKind("info write-back");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 64u);
    const DeviceInfoBlock kept = state().deviceInfoBlock.get();
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(kept.bytes[i], uint8_t(~sent[0].bytes[i])) << "byte " << i;
}

struct ProcedureCase {
    const char* name;
    uint8_t instrumentVersion;
    std::size_t imageSize;
    std::size_t programmedBlocks;  // "FWPW" frames
    bool largeImage;
};

void PrintTo(const ProcedureCase& c, std::ostream* os) { *os << c.name; }

class BurnProcedure : public Burn, public ::testing::WithParamInterface<ProcedureCase> {};

TEST_P(BurnProcedure, IsChosenByVersionByteAndSize) {
    const ProcedureCase& c = GetParam();
    sim::Instrument& sim = plugInstrument(c.instrumentVersion);
    const std::vector<uint8_t> image = load(c.imageSize, c.instrumentVersion);

    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(reports().back(), (BurnReport{QUNO_STAGE_OUTCOME, QUNO_BURN_OK}));
    const auto writes = sim.framesOfKind("FWPW");
    ASSERT_EQ(writes.size(), c.programmedBlocks);
    // Only 16 bits of the offset travel: block 2048 carries the offset of block 0.
    if (writes.size() > 2048) {
        EXPECT_EQ(writes[2048].bytes[6], 0x00);
        EXPECT_EQ(writes[2048].bytes[7], 0x00);
        EXPECT_EQ(writes[2047].bytes[6], 0xFF);
        EXPECT_EQ(writes[2047].bytes[7], 0xE0);
    }
    const auto erases = blockFrames(sim, 'E');
    const auto flashWrites = blockFrames(sim, 'W');
    const auto flashReads = blockFrames(sim, 'R');
    if (!c.largeImage) {
        EXPECT_TRUE(erases.empty() && flashWrites.empty() && flashReads.empty());
        const auto& firmware = sim.stateCopy().bootLoader.firmware;
        ASSERT_EQ(firmware.size(), c.programmedBlocks * 32);
        // As much of the image as the blocks hold; a last part block is filled with 0xFF.
        const std::size_t covered = std::min(firmware.size(), image.size());
        EXPECT_TRUE(std::equal(firmware.begin(), firmware.begin() + covered, image.begin()));
        EXPECT_TRUE(std::all_of(firmware.begin() + covered, firmware.end(),
                                [](uint8_t b) { return b == 0xFF; }));
        return;
    }
    // L = 32: one erase (a 4 KiB unit) at 0x18000, one write frame, one read-back of 32 bytes.
    const sim::Bytes erase = {0x12, 'Q', 'F', 'E', 0x20, 0x01, 0x80, 0x00};
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0], erase);
    ASSERT_EQ(flashWrites.size(), 1u);
    EXPECT_EQ(flashWrites[0].size(), 40u);
    EXPECT_EQ(flashWrites[0][4], 31);
    EXPECT_TRUE(std::equal(image.begin() + 0x8000, image.end(), flashWrites[0].begin() + 8));
    const sim::Bytes read = {0x12, 'Q', 'F', 'R', 31, 0x01, 0x80, 0x00};
    ASSERT_EQ(flashReads.size(), 1u);
    EXPECT_EQ(flashReads[0], read);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnProcedure,
    ::testing::Values(ProcedureCase{"OldBootLoaderTakesAll", 2, 32800, 1025, false},
                      // The size mod 32 tail is loaded but never burned.
                      ProcedureCase{"OldBootLoaderDropsTheTail", 2, 32225, 1007, false},
                      ProcedureCase{"NewBootLoaderFillsTheTail", 3, 32225, 1008, false},
                      ProcedureCase{"OldBootLoaderOffsetsWrap", 2, 65568, 2049, false},
                      ProcedureCase{"New1024Blocks", 3, 32768, 1024, false},
                      ProcedureCase{"New1025Blocks", 3, 32800, 1024, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Burn, LargeImageReportSequenceFor2048Blocks) {
    sim::Instrument& sim = plugInstrument(3);
    const std::vector<uint8_t> image = load(65536, 3);

    EXPECT_EQ(burn(), QUNO_BURN_OK);

    const BurnReports got = reports();
    EXPECT_EQ(got, largeImageReports(2048));
    for (std::size_t i = 1; i < got.size(); ++i) {
        ASSERT_GE(got[i].first, got[i - 1].first) << i;
        if (got[i].first == got[i - 1].first) {
            ASSERT_GE(got[i].second, got[i - 1].second) << i;
        }
    }
    EXPECT_EQ(sim.framesOfKind("FWPW").size(), 1024u);
    EXPECT_EQ(sim.framesOfKind("FWPR").size(), 1024u);
    EXPECT_EQ(blockFrames(sim, 'R').size(), 1024u);
    const sim::InstrumentState after = sim.stateCopy();
    for (uint32_t d = 0; d < 0x8000; ++d)
        ASSERT_EQ(after.flash.read(0x18000 + d), image[0x8000 + d]) << d;
}

// The burn's flash transfers report to the burn alone: the callback a memory export was given
// before hears nothing of them, through either procedure.
class BurnAfterAMemoryExport : public Burn, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BurnAfterAMemoryExport, ItsCallbackHearsNothingOfTheBurn) {
    static std::atomic<int> calls{0};
    const auto counting = [](uint32_t, uint32_t) { ++calls; };
    plugInstrument(3);
    load(GetParam(), 3);
    ASSERT_TRUE(QUNOConnect(-1, 1000));
    uint8_t buffer[64];
    ASSERT_TRUE(QUNOSPIFlashReadEx(3, buffer, sizeof buffer, counting));
    const int before = calls.load();
    ASSERT_GT(before, 0);

    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(calls.load(), before);
}

INSTANTIATE_TEST_SUITE_P(BothProcedures, BurnAfterAMemoryExport,
                         ::testing::Values(std::size_t{32224}, std::size_t{32768 + 1024}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return info.param == 32224 ? std::string("BootLoader")
                                                        : std::string("LargeImage");
                         });

}  // namespace
}  // namespace quno
