// The tools' shared layer (tools/common) against the library it speaks for: the library's
// burn plan and the image record against the loader's own rules, the codes against the
// library's words and what the loader keeps of the image held before, the identity against
// the block the library holds, the progress runs against the shared cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "code_texts.h"
#include "core/library_state.h"
#include "support/default_instrument.h"
#include "firmware/image_parser.h"
#include "firmware/large_image_burn.h"
#include "hex_text.h"
#include "identity_query.h"
#include "image_record.h"
#include "progress_runs.h"
#include "quno_sdk.h"
#include "support/firmware_files.h"
#include "support/recording_bus.h"

namespace quno {
namespace {

// The library's own plan of a loaded image (QUNOInstrumentGetBurnPlan), which the tools show
// in place of a plan of their own, follows the loader's and the burn's rules for every size
// and boot loader, and says what of flash region 3 is erased.
TEST(LibraryBurnPlan, FollowsTheLoadersRulesForEverySizeAndBootLoader) {
    QUNOInstrument* const handle = QUNODefaultInstrument();
    QUNOBurnPlan plan{};
    plan.size = sizeof plan;
    heldImage().set(FirmwareImage{});
    EXPECT_EQ(QUNOInstrumentGetBurnPlan(handle, &plan), QUNO_BURN_NO_IMAGE);
    const uint32_t sizes[] = {0x7DE0, 0x7DE1, 0x7FFF, 0x8000,  0x8001,   0x801F,  0x8020,
                              0x8021, 40000,  65536,  0xFFFFF, 0x100000, 0x1F0000};
    for (const uint8_t firmware1 : {uint8_t{0}, uint8_t{2}, uint8_t{3}, uint8_t{4}}) {
        DeviceInfoBlock block;
        block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset] = firmware1;
        state().deviceInfoBlock.set(block);
        for (const uint32_t size : sizes) {
            ParsedImage parsed = parseImage(testing::makeImageBytes(size, 7, 9), firmware1);
            if (parsed.code != 0) continue;  // refused by the loader: nothing to plan
            SCOPED_TRACE("size " + std::to_string(size) +
                         ", byte 14 = " + std::to_string(firmware1));
            heldImage().set(parsed.image);
            ASSERT_EQ(QUNOInstrumentGetBurnPlan(handle, &plan), QUNO_STATUS_OK);
            const ImageShape shape = imageShape(size, firmware1);
            const uint64_t sent = uint64_t{plan.blocks} * kImageBlockSize;
            const bool large = needsLargeImageProcedure(shape.blockCount, firmware1);
            const uint32_t upper = large ? static_cast<uint32_t>(sent - kLowerPartSize) : 0;
            EXPECT_EQ(plan.size, sizeof plan);
            EXPECT_EQ(plan.blocks, static_cast<uint32_t>(shape.blockCount));
            EXPECT_EQ(plan.procedure,
                      large ? QUNO_PROCEDURE_LARGE_IMAGE : QUNO_PROCEDURE_BOOT_LOADER);
            EXPECT_EQ(plan.bootLoaderBlocks,
                      large ? kLowerPartSize / kImageBlockSize : plan.blocks);
            EXPECT_EQ(plan.unburnedTail, size - std::min<uint64_t>(size, sent));
            EXPECT_EQ(plan.flashBytes, upper);
            EXPECT_EQ(plan.flashAddress, large ? kUpperPartFlashAddress : 0u);
            EXPECT_LE(plan.flashBytes, uint32_t{QUNO_FLASH_REGION3_SIZE});
            EXPECT_EQ(plan.flashErased, (upper + 4095) / 4096 * 4096);
            EXPECT_EQ(plan.version1, 7);
            EXPECT_EQ(plan.version2, 9);
        }
    }
    plan.size = sizeof plan - 1;
    EXPECT_EQ(QUNOInstrumentGetBurnPlan(handle, &plan), QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOInstrumentGetBurnPlan(nullptr, &plan), QUNO_STATUS_INVALID_ARGUMENT);
    heldImage().set(FirmwareImage{});
    state().deviceInfoBlock.set(DeviceInfoBlock{});
}

TEST(ToolImageRecord, TellsTheImagesTheParserTakes) {
    // Gives a fresh 40000-byte image with a single byte replaced, so a different verdict from that
    // on the unchanged file can only come from that byte.
    const auto changed = [](std::size_t offset, uint8_t value) {
        std::vector<uint8_t> bytes = testing::makeImageBytes(40000, 7, 9);
        bytes[offset] = value;
        return bytes;
    };
    // No verdict is written down per file: the parser supplies it below. The last file has the
    // smallest size tried here, with 255 as a version byte, which would come back as -1 if it were
    // read as signed.
    const std::vector<std::vector<uint8_t>> files = {testing::makeImageBytes(40000, 7, 9),
                                                     changed(0x7DC0, 0x13),
                                                     changed(0x7DC3, 0x00),
                                                     changed(0x7DC5, 'Y'),
                                                     changed(0x7DC7, 'R'),
                                                     changed(0x7DC4, 0x00),
                                                     testing::makeImageBytes(0x7DE0, 255, 0)};
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        const std::optional<tool::ImageVersion> version = tool::imageRecordVersion(files[i]);
        const ParsedImage parsed = parseImage(files[i], kNewBootLoaderVersion);
        // Asserted rather than expected, because the version comparison below means something only
        // when both sides agree that the file is an image.
        ASSERT_EQ(version.has_value(), parsed.code == 0);
        if (version) {
            EXPECT_EQ(version->version1, parsed.image.version1);
            EXPECT_EQ(version->version2, parsed.image.version2);
        }
    }
    // One byte shorter than the 0x7DE0 image above, so the reader has to check the length before
    // it looks for the record.
    EXPECT_FALSE(tool::imageRecordVersion(std::vector<uint8_t>(0x7DDF, 0)));
}

// Each refusal the loader can be brought to here, after a good load: the table says whether
// the image held before is gone, which decides what `quno serve` still offers to burn.
TEST(ToolLoadCodes, SayWhatTheLoaderKeepsOfTheImageHeldBefore) {
    testing::ImageFiles files;
    const std::string good = files.write(testing::makeImageBytes(40000, 5, 6));
    std::vector<uint8_t> foreign = testing::makeImageBytes(40000);
    foreign[0x7DC7] = 'R';
    struct Refusal {
        std::string file;
        // Passes null for the second version pointer. That row names the good file, so the null
        // argument is the only reason left for the refusal.
        bool nullVersion;
        int32_t expected;
    };
    const Refusal refusals[] = {
        {good, true, QUNO_LOAD_NULL_ARGUMENT},
        {files.missing(), false, QUNO_LOAD_NO_ATTRIBUTES},
        {files.write(testing::makeImageBytes(1000)), false, QUNO_LOAD_SIZE_OUT_OF_BOUNDS},
        {files.write(foreign), false, QUNO_LOAD_IDENTITY_MISMATCH},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(tool::loadCodeText(refusal.expected).name);
        int32_t v1 = 0, v2 = 0;
        // Loaded anew for each row, since the refusal before it may have dropped the image. A good
        // load returns the image size, here 40000.
        ASSERT_EQ(QUNOLoadBinFile(good.c_str(), &v1, &v2), 40000);
        // Without this check, a buffer that was null all along would pass below as one dropped by
        // the refusal.
        ASSERT_NE(heldImage().get().buffer, nullptr);
        EXPECT_EQ(QUNOLoadBinFile(refusal.file.c_str(), &v1, refusal.nullVersion ? nullptr : &v2),
                  refusal.expected);
        EXPECT_EQ(heldImage().get().buffer == nullptr,
                  tool::loadCodeText(refusal.expected).dropsHeldImage);
    }
    // The held image outlives the test, so it is emptied here to keep later tests in the same
    // process from finding it.
    heldImage().set(FirmwareImage{});
}

TEST(ToolCodeTexts, NameEveryHeaderCodeInTheLibrarysWordsWithTheExitCodeOfItsKind) {
    for (int32_t code = QUNO_BURN_HELD_AFTER_RESTART; code <= QUNO_BURN_OK; ++code) {
        const tool::BurnOutcomeText row = tool::burnOutcomeText(code);
        EXPECT_EQ(std::string(row.name).rfind("QUNO_BURN_", 0), 0u) << code;
        EXPECT_EQ(row.exit == tool::ExitCode::Ok, code == QUNO_BURN_OK) << code;
        // QUNO_BURN_OK is QUNO_STATUS_OK, which the library calls "done".
        if (code != QUNO_BURN_OK) {
            EXPECT_STREQ(row.message, QUNOStatusText(code)) << code;
        }
    }
    for (int32_t code = QUNO_LOAD_BURN_RUNNING; code <= QUNO_LOAD_OPEN_FAILED; ++code) {
        const tool::LoadCodeText row = tool::loadCodeText(code);
        EXPECT_EQ(std::string(row.name).rfind("QUNO_LOAD_", 0), 0u) << code;
        EXPECT_STREQ(row.message, QUNOLoadResultText(code)) << code;
    }
    for (int32_t code = QUNO_STATUS_CANCELLED; code <= QUNO_STATUS_NO_DEVICE; ++code) {
        const tool::StatusCodeText row = tool::statusCodeText(code);
        EXPECT_EQ(std::string(row.name).rfind("QUNO_STATUS_", 0), 0u) << code;
        EXPECT_EQ(tool::statusMessage(code), QUNOStatusText(code)) << code;
        // A burn or a load on an open instrument may end with a status: the status's row.
        EXPECT_STREQ(tool::burnOutcomeText(code).name, row.name) << code;
        EXPECT_STREQ(tool::loadCodeText(code).name, row.name) << code;
    }
    EXPECT_EQ(tool::burnOutcomeText(QUNO_BURN_MISMATCH).exit, tool::ExitCode::VerifyFailed);
    EXPECT_EQ(tool::burnOutcomeText(QUNO_BURN_NO_INSTRUMENT).exit, tool::ExitCode::NoInstrument);
    // Held elsewhere after the restart, as not back after it; lost, as any lost instrument.
    EXPECT_EQ(tool::burnOutcomeText(QUNO_BURN_HELD_AFTER_RESTART).exit,
              tool::burnOutcomeText(QUNO_BURN_NOT_BACK).exit);
    EXPECT_EQ(tool::burnOutcomeText(QUNO_STATUS_NO_DEVICE).exit, tool::ExitCode::ExchangeFailed);
    EXPECT_EQ(tool::statusCodeText(QUNO_STATUS_VERIFY).exit, tool::ExitCode::VerifyFailed);
    EXPECT_EQ(tool::statusCodeText(QUNO_STATUS_NO_DEVICE).exit, tool::ExitCode::ExchangeFailed);
    EXPECT_EQ(tool::statusCodeText(QUNO_STATUS_BUSY).exit, tool::ExitCode::NoInstrument);
    EXPECT_EQ(tool::burnOutcomeMessage(-99), "unknown status (code -99)");
    EXPECT_EQ(tool::statusMessage(-150), "unknown status (code -150)");
    // Between the start of programming and the restart the instrument may wait in its boot
    // loader: `quno` then asks it whether it answers as itself.
    for (int32_t code = QUNO_BURN_HELD_AFTER_RESTART; code <= QUNO_BURN_OK; ++code)
        EXPECT_EQ(tool::burnStoppedBeforeRestart(code),
                  code <= QUNO_BURN_START_FAILED && code >= QUNO_BURN_RESTART_NOT_SENT)
            << code;
    EXPECT_FALSE(tool::burnStoppedBeforeRestart(QUNO_STATUS_NO_DEVICE));
    // Both tools name the stage after the restart as the header does.
    EXPECT_EQ(tool::burnStageName(QUNO_STAGE_RESTARTED), "restarted");
}

// What an open instrument runs is the block its open identified: nothing is sent to ask, and
// once the instrument is lost nothing is told.
TEST(ToolIdentity, TellsTheBlockTheOpenIdentifiedAndNothingOnceLost) {
    testing::resetConnectionState();
    testing::RecordingBus bus;
    sim::InstrumentState initial;
    initial.infoBlock = sim::makeInfoBlock(5, 7);
    const int id = bus.plug(sim::makeInstrument(initial));
    EXPECT_EQ(tool::askIdentity(nullptr).result, QUNO_STATUS_NO_DEVICE) << "not connected";
    QUNOInstrument* handle = nullptr;
    ASSERT_EQ(QUNOOpenInstrument(nullptr, nullptr, nullptr, 0, &handle), QUNO_STATUS_OK);
    bus.instrument(id).clearFrameLog();

    const tool::IdentifyAnswer answer = tool::askIdentity(handle);
    ASSERT_TRUE(answer.ok()) << tool::identifyFailure(answer);
    EXPECT_EQ((std::pair<int, int>{answer.firmware1(), answer.firmware2()}),
              (std::pair<int, int>{5, 7}));
    EXPECT_EQ(std::string(answer.infoBlock.begin() + QUNO_INFO_SIGNATURE_OFFSET,
                          answer.infoBlock.begin() + QUNO_INFO_SIGNATURE_OFFSET + 3),
              "ZKQ");
    EXPECT_TRUE(bus.instrument(id).frameLog().empty()) << "nothing was sent to ask";

    bus.unplug(id);
    EXPECT_EQ(QUNOInstrumentUpdateSetting(handle, 1, 2, 3, 4), QUNO_STATUS_NO_DEVICE);
    const tool::IdentifyAnswer lost = tool::askIdentity(handle);
    EXPECT_EQ(lost.result, QUNO_STATUS_NO_DEVICE) << "the block from before the loss is not told";
    EXPECT_EQ(tool::identifyFailure(lost), QUNOStatusText(QUNO_STATUS_NO_DEVICE));
    QUNOCloseInstrument(handle);
    testing::resetConnectionState();
}

TEST(ToolHexText, SpacedForPeoplePackedForValues) {
    // 0x00 shows that leading zeros are kept, and 0xAA and 0xF0 show the letter case: upper when
    // spaced, lower when packed.
    const std::vector<uint8_t> bytes = {0x12, 0x55, 0xAA, 0x00, 0xF0};
    EXPECT_EQ(tool::hexText(bytes, tool::HexStyle::Spaced), "12 55 AA 00 F0");
    EXPECT_EQ(tool::hexText(bytes, tool::HexStyle::Packed), "1255aa00f0");
    EXPECT_EQ(tool::hexText({}, tool::HexStyle::Spaced), "");
}

// One line of progress_runs.cases: "done/total ... -> run ...".
struct RunCase {
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    // The expected run number after each report, so it must be as long as reports.
    std::vector<std::size_t> runs;
};

std::vector<RunCase> readRunCases() {
    // A file that cannot be opened yields no lines and so an empty list, which the caller's
    // minimum count turns into a failure.
    std::ifstream file(QUNO_PROGRESS_RUN_CASES);
    std::vector<RunCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Splits the line in two: the reports stand before the arrow, and the run numbers start
        // two characters after its position.
        const std::size_t arrow = line.find("->");
        std::istringstream reports(line.substr(0, arrow));
        std::istringstream runs(line.substr(arrow + 2));
        RunCase c;
        std::string report;
        while (reports >> report) {
            // A report such as "3/10" becomes done 3 and total 10.
            const std::size_t slash = report.find('/');
            c.reports.emplace_back(std::stoul(report.substr(0, slash)),
                                   std::stoul(report.substr(slash + 1)));
        }
        std::size_t run;
        while (runs >> run) c.runs.push_back(run);
        cases.push_back(c);
    }
    return cases;
}

TEST(ToolProgressRuns, FollowTheSharedCases) {
    const std::vector<RunCase> cases = readRunCases();
    ASSERT_GE(cases.size(), 3u);
    for (const RunCase& c : cases) {
        ASSERT_EQ(c.reports.size(), c.runs.size());
        // New for each case, so no run number carries over from the case before.
        tool::ProgressRuns runs;
        std::vector<std::size_t> seen;
        for (const auto& [done, total] : c.reports) {
            // Before the first report there is no earlier run to ask for, so 0 stands in and is
            // not relied on below.
            const std::size_t before = seen.empty() ? 0 : runs.run();
            const bool began = runs.report(done, total);
            // The first report must begin a run whatever its number is; after that, report() may
            // return true only when the number changes. The push has to come after this line, as
            // it ends the seen.empty() case.
            EXPECT_EQ(began, seen.empty() || runs.run() != before);
            seen.push_back(runs.run());
        }
        EXPECT_EQ(seen, c.runs);
    }
}

}  // namespace
}  // namespace quno
