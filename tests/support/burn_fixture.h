// What the burn tests share: a bus that records its pauses, the report sequences of a good
// burn, and a fixture with one simulated instrument and an image to load.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/library_state.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/burn_report.h"
#include "support/default_instrument.h"
#include "quno_sdk.h"
#include "support/burn_recorder.h"
#include "support/eventually.h"
#include "support/firmware_files.h"
#include "support/recording_bus.h"
#include "support/report_recorder.h"

namespace quno::testing {

constexpr uint8_t kImageVersion1 = 0x21;
constexpr uint8_t kImageVersion2 = 0x43;

// Pauses are recorded, not slept. The pause for the restart lasts until the instrument has
// taken the restart and is back on the bus (or gone for good), so that the search for it
// begins as it would after the real pause, however late the simulator's threads run. With
// pauses held (a test of what wakes them), the restart's pause and the other pauses of a
// second or more (search passes) take a few milliseconds for real, so that a search does not
// spin. A port can be made to refuse its opens for want of permission.
class BurnBus : public testing::RecordingBus {
public:
    platform::PortOpening openPort(const std::string& path) override {
        {
            std::lock_guard<std::mutex> guard(deniedMutex_);
            if (denied_.count(path) != 0) return {nullptr, platform::OpenError::Access};
        }
        return testing::RecordingBus::openPort(path);
    }
    // Opens of `path` are denied until the returned token goes (a later device may get the
    // same pseudo-terminal).
    std::shared_ptr<void> deny(const std::string& path) {
        std::lock_guard<std::mutex> guard(deniedMutex_);
        denied_.insert(path);
        return std::shared_ptr<void>(nullptr, [this, path](void*) {
            std::lock_guard<std::mutex> again(deniedMutex_);
            denied_.erase(path);
        });
    }
    void sleepMs(uint32_t ms) override {
        testing::RecordingBus::sleepMs(ms);
        clockAhead_ += clockStepMicros_.load();
        if (std::function<void()> action = takeActionFor(ms)) action();
        if (ms == kRestartPauseMs && !pausesHeld()) {
            // Not settled within the limit: the search that follows tells the outcome.
            (void)testing::eventually([this] { return restartsTaken(); }, std::chrono::seconds(20));
        } else if (ms >= 1000) {
            platform::NativePlatform::sleepMs(20);
        }
    }
    // The platform's clock runs ahead of the real one by `micros` for every pause from now on.
    void advanceClockByEachPause(uint64_t micros) { clockStepMicros_.store(micros); }
    uint64_t clockMicros() override {
        return platform::NativePlatform::clockMicros() + clockAhead_.load();
    }
    // Runs `action` once, within the next pause of `ms`: what another thread does while the
    // burn pauses.
    void atNextPauseOf(uint32_t ms, std::function<void()> action) {
        std::lock_guard<std::mutex> guard(actionMutex_);
        actionPauseMs_ = ms;
        action_ = std::move(action);
    }
    std::size_t pausesOf(uint32_t ms) const {
        const std::vector<uint32_t> all = pauses();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), ms));
    }

private:
    std::function<void()> takeActionFor(uint32_t ms) {
        std::lock_guard<std::mutex> guard(actionMutex_);
        if (!action_ || ms != actionPauseMs_) return nullptr;
        return std::exchange(action_, nullptr);
    }

    std::mutex actionMutex_;
    uint32_t actionPauseMs_ = 0;
    std::function<void()> action_;
    std::mutex deniedMutex_;
    std::set<std::string> denied_;
    std::atomic<uint64_t> clockStepMicros_{0};
    std::atomic<uint64_t> clockAhead_{0};
};

// The reports of a good burn of `n` blocks through the boot loader.
inline BurnReports bootLoaderReports(uint32_t n) {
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
inline BurnReports largeImageReports(uint32_t n) {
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
inline std::vector<sim::Bytes> blockFrames(const sim::Instrument& instrument, char op) {
    std::vector<sim::Bytes> frames;
    for (const auto& frame : instrument.framesOfKind("block"))
        if (frame.bytes[3] == op) frames.push_back(frame.bytes);
    return frames;
}

// Its members are public: the tables' cases arrange the instrument through them.
class Burn : public ::testing::Test {
public:
    void SetUp() override {
        testing::resetConnectionState();
        heldImage().set(FirmwareImage{});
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
    int listingsBefore = 0;  // for a case that counts the listings of the bus
};

}  // namespace quno::testing
