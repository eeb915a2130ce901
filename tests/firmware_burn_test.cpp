// QUNOBurnBinFile over the simulated bus: the choice of procedure, the report sequences, the
// frames the boot loader and the flash receive, the restart and write-back, every failure,
// and a burn's hold on the instrument against host exchanges, loads and the monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <future>
#include <thread>

#include "connection/monitor.h"
#include "core/burn_gate.h"
#include "core/library_state.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/burn_report.h"
#include "firmware/held_image.h"
#include "memory/progress.h"
#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/burn_recorder.h"
#include "support/firmware_files.h"
#include "support/recording_bus.h"
#include "support/report_recorder.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using testing::BurnRecorder;
using testing::BurnReport;
using testing::BurnReports;
using Kind = sim::AnswerFault::Kind;

using testing::eventually;

constexpr uint8_t kImageVersion1 = 0x21;
constexpr uint8_t kImageVersion2 = 0x43;

// Pauses are recorded, not slept; those of a second or more (search passes, the restart)
// take a few milliseconds for real, so that a restarted instrument is back on the bus when
// the search for it begins, as it would be after the real pause.
class BurnBus : public testing::RecordingBus {
public:
    void sleepMs(uint32_t ms) override {
        testing::RecordingBus::sleepMs(ms);
        clockAhead_ += clockStepMicros_.load();
        if (ms >= 1000) platform::NativePlatform::sleepMs(20);
    }
    // The platform's clock runs ahead of the real one by `micros` for every pause from now on.
    void advanceClockByEachPause(uint64_t micros) { clockStepMicros_.store(micros); }
    uint64_t clockMicros() override {
        return platform::NativePlatform::clockMicros() + clockAhead_.load();
    }
    std::size_t pausesOf(uint32_t ms) const {
        const std::vector<uint32_t> all = pauses();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), ms));
    }

private:
    std::atomic<uint64_t> clockStepMicros_{0};
    std::atomic<uint64_t> clockAhead_{0};
};

// The reports of a good burn of `n` blocks through the boot loader.
BurnReports bootLoaderReports(uint32_t n) {
    BurnReports reports;
    for (uint32_t i = 0; i < n; ++i) reports.push_back({QUNO_STAGE_WRITING, int32_t(50 * i / n)});
    for (uint32_t j = 0; j < n; ++j)
        reports.push_back({QUNO_STAGE_VERIFYING, int32_t(50 * j / n + 49)});
    reports.insert(reports.end(), {{QUNO_STAGE_VERIFIED, 99},
                                   {QUNO_STAGE_RESTARTED, 100},
                                   {QUNO_STAGE_OUTCOME, QUNO_BURN_OK}});
    return reports;
}

// The reports of a good burn of `n` blocks (more than 1024) through the large-image
// procedure, with the block protocol's progress as it reports it: an erase before each unit
// and at the end, a write after each piece and twice at the end.
BurnReports largeImageReports(uint32_t n) {
    const uint32_t upper = n * 32 - 0x8000;
    const uint32_t erased = (upper + 4095) / 4096 * 4096;
    const uint32_t unit = erased % 32768 == 0 ? 32768 : 4096;
    BurnReports reports{{QUNO_STAGE_PREPARING, 3}};
    for (uint32_t done = 0; done < erased; done += unit)
        reports.push_back({QUNO_STAGE_PREPARING, int32_t(7 * done / erased + 3)});
    reports.insert(reports.end(), {{QUNO_STAGE_PREPARING, 10}, {QUNO_STAGE_PREPARING, 10}});
    for (uint32_t i = 0; i < 1024; ++i)
        reports.push_back({QUNO_STAGE_WRITING, int32_t(20 * i / n + 10)});
    reports.push_back({QUNO_STAGE_WRITING, 30});
    for (uint32_t done = 32; done <= upper; done += 32)
        reports.push_back({QUNO_STAGE_WRITING, int32_t(20ull * done / upper + 30)});
    reports.insert(reports.end(), {{QUNO_STAGE_WRITING, 50}, {QUNO_STAGE_WRITING, 50}});
    for (uint32_t j = 0; j < 1024; ++j)
        reports.push_back({QUNO_STAGE_VERIFYING, int32_t(25 * j / n + 50)});
    reports.push_back({QUNO_STAGE_VERIFYING, 75});
    for (uint32_t d = 0; d < upper; d += 32)
        reports.push_back({QUNO_STAGE_VERIFYING, int32_t(24ull * d / upper + 75)});
    reports.insert(reports.end(), {{QUNO_STAGE_VERIFYING, 99},
                                   {QUNO_STAGE_VERIFIED, 99},
                                   {QUNO_STAGE_RESTARTED, 100},
                                   {QUNO_STAGE_OUTCOME, QUNO_BURN_OK}});
    return reports;
}

// The block frames the instrument received with operation `op` ('R', 'W', 'E').
std::vector<sim::Bytes> blockFrames(const sim::Instrument& instrument, char op) {
    std::vector<sim::Bytes> frames;
    for (const auto& frame : instrument.framesOfKind("block"))
        if (frame.bytes[3] == op) frames.push_back(frame.bytes);
    return frames;
}

class Burn : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetConnectionState();
        heldImage().set(FirmwareImage{});
        installedProgressCallback().store(nullptr);
        BurnRecorder::instance().clear();
        testing::ReportRecorder::instance().clear();
    }
    void TearDown() override {
        QUNOFree();
        testing::resetConnectionState();
        heldImage().set(FirmwareImage{});
        BurnRecorder::instance().clear();
    }

    // Plugs an instrument whose firmware version byte 14 is `version`.
    sim::Instrument& plugInstrument(uint8_t version) {
        sim::InstrumentState initial;
        initial.infoBlock = sim::makeInfoBlock(version, 1);
        id = bus.plug(sim::makeInstrument(initial));
        return bus.instrument(id);
    }

    // Loads an image of `size` bytes, its size rules as for byte 14 = `version`.
    std::vector<uint8_t> load(std::size_t size, uint8_t version) {
        DeviceInfoBlock block;
        block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset] = version;
        state().deviceInfoBlock.set(block);
        std::vector<uint8_t> bytes = testing::makeImageBytes(size, kImageVersion1, kImageVersion2);
        int32_t v1 = 0, v2 = 0;
        EXPECT_EQ(QUNOLoadBinFile(files.write(bytes).c_str(), &v1, &v2), int32_t(size));
        return bytes;
    }

    static int32_t burn() { return QUNOBurnBinFile(&BurnRecorder::callback); }
    static BurnReports reports() { return BurnRecorder::instance().reports(); }
    sim::Instrument& instrument() { return bus.instrument(id); }
    std::size_t count(const char* kind) { return instrument().framesOfKind(kind).size(); }

    BurnBus bus;
    testing::ImageFiles files;
    int id = 0;
};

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
    EXPECT_EQ(installedProgressCallback().load(), nullptr) << "the burn installs no callback";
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
    EXPECT_EQ(installedProgressCallback().load(), nullptr) << "the burn installs no callback";
}

// A failure of the instrument: the outcome reported last and returned, whether "FWPU" went
// out, and the report that came just before the outcome.
struct FailureCase {
    const char* name;
    std::function<void(sim::Instrument&)> arrange;
    int32_t code;
    BurnReport beforeFinal;
    bool restartSent;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BurnFailure : public Burn, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BurnFailure, EndsWithItsCode) {
    const FailureCase& c = GetParam();
    c.arrange(plugInstrument(3));
    load(32224, 3);

    EXPECT_EQ(burn(), c.code);

    const BurnReports got = reports();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(), (BurnReport{QUNO_STAGE_OUTCOME, c.code}));
    EXPECT_EQ(
        std::count_if(got.begin(), got.end(), [](auto r) { return r.first == QUNO_STAGE_OUTCOME; }),
        1);
    EXPECT_EQ(got[got.size() - 2], c.beforeFinal);
    EXPECT_EQ(count("FWPU"), c.restartSent ? 1u : 0u);
    EXPECT_FALSE(state().port.isOpen());
}

void flipReadBack(sim::Instrument& sim, uint32_t block, std::size_t byte) {
    sim.withState([&](sim::InstrumentState& s) {
        s.bootLoader.flipReadBack = sim::ReadBackFlip{block, byte};
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnFailure,
    ::testing::Values(FailureCase{"ReadBackDiffersInByte8OfBlock0",
                                  [](sim::Instrument& sim) { flipReadBack(sim, 0, 8); },
                                  QUNO_BURN_MISMATCH,
                                  {QUNO_STAGE_VERIFYING, 49},
                                  false},
                      FailureCase{"ReadBackDiffersInLastByteOfBlock500",
                                  [](sim::Instrument& sim) { flipReadBack(sim, 500, 39); },
                                  QUNO_BURN_MISMATCH,
                                  {QUNO_STAGE_VERIFYING, 50 * 500 / 1007 + 49},
                                  false},
                      FailureCase{"HeaderOfTheReadBackIsNotChecked",
                                  [](sim::Instrument& sim) { flipReadBack(sim, 0, 7); },
                                  QUNO_BURN_OK,
                                  {QUNO_STAGE_RESTARTED, 100},
                                  true},
                      FailureCase{"ShortAnswerToBlock10",
                                  [](sim::Instrument& sim) {
                                      sim.addFault({Kind::Short, "FWPW", 39, {}, -1, 10});
                                  },
                                  QUNO_BURN_WRITE_NOT_ANSWERED,
                                  {QUNO_STAGE_WRITING, 0},
                                  false},
                      FailureCase{"NoReadBackAnswer",
                                  [](sim::Instrument& sim) {
                                      sim.addFault({Kind::Silent, "FWPR"});
                                  },
                                  QUNO_BURN_READ_BACK_NOT_ANSWERED,
                                  {QUNO_STAGE_VERIFYING, 49},
                                  false},
                      FailureCase{"NotBackAfterRestart",
                                  [](sim::Instrument& sim) {
                                      sim.withState([](sim::InstrumentState& s) {
                                          s.bootLoader.comeBackAfter.reset();
                                      });
                                  },
                                  QUNO_BURN_NOT_BACK,
                                  {QUNO_STAGE_RESTARTED, 100},
                                  true},
                      FailureCase{"ShortAnswerToTheInfoBlock",
                                  [](sim::Instrument& sim) {
                                      sim.addFault({Kind::Short, "info write-back", 63});
                                  },
                                  QUNO_BURN_INFO_NOT_ANSWERED,
                                  {QUNO_STAGE_RESTARTED, 100},
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Burn, NoAnswerToStartIsGivenUpWithinTheBound) {
    plugInstrument(3).addFault({Kind::Silent, "FWPS"});
    load(32224, 3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(burn(), QUNO_BURN_START_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(reports(), (BurnReports{{QUNO_STAGE_OUTCOME, QUNO_BURN_START_FAILED}}));
}

// The 2 s bound on the boot loader's answer runs on the platform's clock, beside its pauses:
// with every pause moving that clock on by a second, the third poll finds the bound passed.
TEST_F(Burn, NoAnswerToStartIsGivenUpOnThePlatformsClock) {
    plugInstrument(3).addFault({Kind::Silent, "FWPS"});
    load(32224, 3);
    bus.clearPauses();
    bus.advanceClockByEachPause(1000000);
    EXPECT_EQ(burn(), QUNO_BURN_START_FAILED);
    EXPECT_EQ(count("FWPS"), 1u);
    // One pause after "FWPS" went out, then one between each of the three polls.
    EXPECT_EQ(bus.pausesOf(kBlockProgramPauseMs), 3u);
}

TEST_F(Burn, NotBackAfterRestartSearchesFifteenTimes) {
    plugInstrument(3).withState(
        [](sim::InstrumentState& s) { s.bootLoader.comeBackAfter.reset(); });
    load(32224, 3);
    bus.clearPauses();
    EXPECT_EQ(burn(), QUNO_BURN_NOT_BACK);
    EXPECT_EQ(bus.pausesOf(5000), 1u);
    EXPECT_EQ(bus.pausesOf(1000), 15u);
}

TEST_F(Burn, IdentifyFailingAfterOpenGivesMinusTwoWithThePortOpen) {
    plugInstrument(3).addFault({Kind::Silent, "identify", 0, {}, -1, /*skip=*/1});
    load(32224, 3);
    EXPECT_EQ(burn(), QUNO_BURN_IDENTIFY_FAILED);
    EXPECT_EQ(reports(), (BurnReports{{QUNO_STAGE_OUTCOME, QUNO_BURN_IDENTIFY_FAILED}}));
    EXPECT_TRUE(state().port.isOpen());
    EXPECT_EQ(count("FWPS"), 0u);
}

TEST_F(Burn, NoInstrumentGivesMinusThreeAfterFiveAttempts) {
    load(32224, 3);
    EXPECT_EQ(burn(), QUNO_BURN_NO_INSTRUMENT);
    EXPECT_EQ(reports(), (BurnReports{{QUNO_STAGE_OUTCOME, QUNO_BURN_NO_INSTRUMENT}}));
    EXPECT_EQ(bus.pauses(), (std::vector<uint32_t>(5, 1000)));
}

// A burn asked for while the watch searches for a lost instrument begins after the pass in
// progress, not after the watch happens to let go of the gate between two passes.
TEST_F(Burn, NoInstrumentWhileTheWatchSearchesGivesMinusThree) {
    load(32224, 3);
    ASSERT_EQ(QUNOInit(nullptr), 1);
    ASSERT_TRUE(eventually([&] { return bus.pausesOf(1000) >= 2; }));  // the watch searches
    EXPECT_EQ(burn(), QUNO_BURN_NO_INSTRUMENT);
    EXPECT_EQ(reports(), (BurnReports{{QUNO_STAGE_OUTCOME, QUNO_BURN_NO_INSTRUMENT}}));
}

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

TEST_F(Burn, NoImageIsRefusedBeforeAnyExchange) {
    plugInstrument(3);
    const int listingsBefore = bus.listings();
    EXPECT_EQ(burn(), QUNO_BURN_NO_IMAGE);
    EXPECT_EQ(reports(), (BurnReports{{QUNO_STAGE_OUTCOME, QUNO_BURN_NO_IMAGE}}));
    EXPECT_EQ(bus.listings(), listingsBefore);
    EXPECT_TRUE(instrument().frameLog().empty());

    // A failed load leaves no image either.
    load(32224, 3);
    std::vector<uint8_t> broken = testing::makeImageBytes(32224);
    broken[0x7DC5] = 'X';
    int32_t v1, v2;
    ASSERT_EQ(QUNOLoadBinFile(files.write(broken).c_str(), &v1, &v2), QUNO_LOAD_IDENTITY_MISMATCH);
    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_NO_IMAGE);
    EXPECT_TRUE(instrument().frameLog().empty());
}

TEST_F(Burn, ANullCallbackStillGetsTheOutcome) {
    flipReadBack(plugInstrument(3), 3, 20);
    load(32224, 3);
    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_MISMATCH);
    instrument().withState([](sim::InstrumentState& s) { s.bootLoader.flipReadBack.reset(); });
    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_OK);
}

TEST_F(Burn, LargeImageUpperPartFailures) {
    struct Case {
        const char* name;
        std::function<void(sim::Instrument&)> arrange;
        int32_t code;
    };
    const Case cases[] = {
        {"flash write unanswered",
         [](sim::Instrument& sim) {
             sim.addFault({Kind::Silent, "block", 0, {}, -1, /*skip=*/1});  // after the erase
         },
         QUNO_BURN_WRITE_NOT_SENT},
        {"flash erase unanswered",
         [](sim::Instrument& sim) {
             sim.addFault({Kind::Silent, "block"});
         },
         QUNO_BURN_WRITE_NOT_SENT},
        {"read-back short",
         [](sim::Instrument& sim) {
             sim.addFault({Kind::Short, "block", 63, {}, -1, /*skip=*/1 + 32});
         },
         QUNO_BURN_READ_BACK_NOT_ANSWERED},
        {"read-back differs",
         [](sim::Instrument& sim) {
             sim.withState([](sim::InstrumentState& s) {
                 s.flippedReadByte =
                     sim::InstrumentState::FlippedReadByte{false, 0x18000 + 32 * 20};
             });
         },
         QUNO_BURN_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetConnectionState();
        BurnRecorder::instance().clear();
        c.arrange(plugInstrument(3));
        load(32768 + 1024, 3);  // 32 flash pieces
        EXPECT_EQ(burn(), c.code);
        EXPECT_EQ(reports().back(), (BurnReport{QUNO_STAGE_OUTCOME, c.code}));
        EXPECT_EQ(count("FWPU"), 0u);
        bus.unplug(id);
    }
}

TEST_F(Burn, DroppingOffMidBurnFailsAndASecondBurnSucceeds) {
    sim::Instrument& sim = plugInstrument(3);
    load(32224, 3);
    // Two identify exchanges and "FWPS" come first; it drops off at the 500th block.
    sim.dropOffAfterFrames(3 + 499);
    const int32_t outcome = burn();
    EXPECT_TRUE(outcome == QUNO_BURN_WRITE_NOT_SENT || outcome == QUNO_BURN_WRITE_NOT_ANSWERED)
        << outcome;
    EXPECT_EQ(reports().back(), (BurnReport{QUNO_STAGE_OUTCOME, outcome}));
    EXPECT_EQ(count("FWPW"), 500u);

    ASSERT_TRUE(eventually([&] { return !bus.isPlugged(id); }));
    bus.replug(id);
    BurnRecorder::instance().clear();
    EXPECT_EQ(burn(), QUNO_BURN_OK);
    EXPECT_EQ(reports(), bootLoaderReports(1007));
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
