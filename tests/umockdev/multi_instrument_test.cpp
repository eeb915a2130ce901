// Several instruments on the mock bus, each with its own serial number, place and contents:
// their identities as the Linux backend reads them, the order they are tried in, and a burn
// that stays on its instrument through the restart, in one process and in two at once.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "link/discovery.h"
#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/firmware_files.h"
#include "support/instrument_calls.h"
#include "umockdev/mock_usb_tty.h"

extern char** environ;

namespace quno {
namespace {

using testing::eventually;
using testing::MockUsbTty;
using testing::UsbPlace;

constexpr uint8_t kImageVersion1 = 0x21;
constexpr uint8_t kImageVersion2 = 0x43;
constexpr std::size_t kImageBlocks = 1007;  // the smallest image: the identity record's end

// Every plug takes a ttyACM number no other test uses.
int nextTty() {
    static int number = 100;
    return number++;
}

// An instrument whose information block says who it is (bytes 20 and 21).
std::shared_ptr<sim::Instrument> makeNamedInstrument(uint8_t name) {
    sim::InstrumentState initial;
    initial.infoBlock = sim::makeInfoBlock(3, 1);
    initial.infoBlock[20] = name;
    initial.infoBlock[21] = static_cast<uint8_t>(~name);
    return sim::makeInstrument(initial);
}

std::unique_ptr<MockUsbTty> plugAt(const std::string& location, const std::string& serial,
                                   uint8_t name) {
    return std::make_unique<MockUsbTty>(UsbPlace{nextTty(), location, serial},
                                        makeNamedInstrument(name));
}

std::size_t framesOf(MockUsbTty& device, const char* kind) {
    return device.instrument().framesOfKind(kind).size();
}

// The native platform with the burn's own pauses shortened (the simulated instrument needs
// none of them) and hooks at the restart pause and at each search pause.
class BurnPlatform : public testing::WatchedPlatform {
public:
    std::function<void()> onRestart;
    std::function<void(int pause)> onSearchPause;  // the count of pauses begun, this one too

    void sleepMs(uint32_t ms) override {
        if (ms == 5000 && onRestart) onRestart();
        if (ms >= 200) platform::NativePlatform::sleepMs(20);
    }
    bool pauseUnlessWoken(uint32_t ms, platform::Event& wake,
                          const std::function<bool()>& onWake) override {
        if (onSearchPause) onSearchPause(begun.load() + 1);
        return testing::WatchedPlatform::pauseUnlessWoken(ms, wake, onWake);
    }
};

class MultiInstrument : public ::testing::Test {
protected:
    void SetUp() override {
        // The device notifications start with the first watch of the load; nothing is
        // attached yet, so this one finds nothing before it is stopped.
        ASSERT_EQ(QUNOInit(nullptr), 1);
        ASSERT_EQ(QUNOFree(), 0);
    }
    void TearDown() override { EXPECT_EQ(QUNOFree(), 0); }

    void loadImage() {
        DeviceInfoBlock block;
        block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset] = 3;
        state().deviceInfoBlock.set(block);
        int32_t v1 = 0, v2 = 0;
        const std::vector<uint8_t> bytes =
            testing::makeImageBytes(kImageBlocks * 32, kImageVersion1, kImageVersion2);
        ASSERT_EQ(QUNOLoadBinFile(files.write(bytes).c_str(), &v1, &v2),
                  int32_t(kImageBlocks * 32));
    }

    // At the restart pause, `device` leaves the bus once its instrument went off it; then
    // `meanwhile` runs.
    void unplugAtRestart(MockUsbTty& device, std::function<void()> meanwhile = {}) {
        os.onRestart = [&device, meanwhile] {
            ASSERT_TRUE(eventually([&] { return device.instrument().offBus(); }));
            device.unplug();
            if (meanwhile) meanwhile();
        };
    }

    // Ends the watch before the test's devices and hooks go (the monitor may still search).
    void stopWatch() {
        EXPECT_EQ(QUNOFree(), 0);
        os.onRestart = nullptr;
        os.onSearchPause = nullptr;
    }

    // The burned instrument took the image and its block back: bytes 3, 14 and 15 changed,
    // the rest its own; the library keeps that block.
    static void expectBurnedAndWrittenBack(MockUsbTty& device, uint8_t name) {
        EXPECT_EQ(framesOf(device, "FWPW"), kImageBlocks);
        EXPECT_EQ(framesOf(device, "FWPU"), 1u);
        EXPECT_EQ(framesOf(device, "info write-back"), 1u);
        const sim::InfoBlock block = device.instrument().stateCopy().infoBlock;
        EXPECT_EQ(block[3], 0xFF);
        EXPECT_EQ(block[14], kImageVersion1);
        EXPECT_EQ(block[15], kImageVersion2);
        EXPECT_EQ(block[20], name);
        const DeviceInfoBlock kept = state().deviceInfoBlock.get();
        EXPECT_TRUE(std::equal(block.begin(), block.end(), kept.bytes.begin()));
    }

    static void expectUntouched(MockUsbTty& device) {
        EXPECT_TRUE(device.instrument().frameLog().empty())
            << framesOf(device, "identify") << " identify, " << framesOf(device, "info write-back")
            << " write-back";
    }

    BurnPlatform os;
    testing::ImageFiles files;
};

// Serial number and place come from the USB device; the order is the places' natural one,
// not sysfs's text order (1-10 before 1-2).
TEST_F(MultiInstrument, IdentityIsReadAndTheOrderIsNatural) {
    auto tenth = plugAt("1-10", "QX10", 10);
    auto second = plugAt("1-2", "", 2);
    auto hub = plugAt("1-2.3", "QX23", 23);

    std::vector<platform::DeviceInterface> interfaces;
    ASSERT_TRUE(platform::current().listInterfaces(interfaces));
    std::vector<std::string> seen;
    for (const auto& present : interfaces) {
        if (!present.isInstrument) continue;
        seen.push_back(present.location);
        if (present.location == "1-10") {
            EXPECT_EQ(present.serialNumber, "QX10");
            EXPECT_EQ(present.openPath, tenth->devNode());
            EXPECT_EQ(present.comNumber, tenth->place().ttyNumber);
        }
        if (present.location == "1-2") {
            EXPECT_EQ(present.serialNumber, "");
        }
        if (present.location == "1-2.3") {
            EXPECT_EQ(present.serialNumber, "QX23");
        }
    }
    ASSERT_EQ(seen.size(), 3u);

    // Any instrument: the first place wins, and the library keeps who it is.
    ASSERT_TRUE(QUNOConnect(-1, 5000));
    const InstrumentIdentity connected = state().identity.get();
    stopWatch();
    EXPECT_EQ(connected.location, "1-2");
    EXPECT_EQ(connected.port, second->devNode());
    EXPECT_EQ(connected.interfacePath, second->ttyPath());
    expectUntouched(*tenth);
    expectUntouched(*hub);
}

// The exports list the instruments with their identity in natural order, and open one by
// its serial number or by its place; the one open shows as in use.
TEST_F(MultiInstrument, ListedAndOpenedBySerialOrLocation) {
    auto tenth = plugAt("1-20", "QX20", 20);
    auto second = plugAt("1-3", "", 3);
    QUNOInstrumentInfo entries[4] = {};
    entries[0].size = sizeof entries[0];
    ASSERT_EQ(testing::listInto(entries, 4), 2);
    EXPECT_STREQ(entries[0].location, "1-3");
    EXPECT_STREQ(entries[0].serial, "");
    EXPECT_EQ(std::string(entries[0].port), second->devNode());
    EXPECT_STREQ(entries[1].location, "1-20");
    EXPECT_STREQ(entries[1].serial, "QX20");
    EXPECT_EQ(entries[1].com, tenth->place().ttyNumber);

    QUNOInstrument* bySerial = testing::openBy(nullptr, "QX20", nullptr, 1000);
    ASSERT_NE(bySerial, nullptr);
    QUNOInstrumentInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(QUNOInstrumentGetInfo(bySerial, &info), QUNO_STATUS_OK);
    EXPECT_STREQ(info.location, "1-20");
    QUNOInstrument* byLocation = testing::openBy(nullptr, nullptr, "1-3", 1000);
    ASSERT_NE(byLocation, nullptr);
    ASSERT_EQ(QUNOInstrumentGetInfo(byLocation, &info), QUNO_STATUS_OK);
    EXPECT_EQ(std::string(info.port), second->devNode());
    ASSERT_EQ(testing::listInto(entries, 4), 2);
    EXPECT_EQ(entries[0].inUse, 1);
    EXPECT_EQ(entries[1].inUse, 1);
    EXPECT_EQ(framesOf(*tenth, "identify"), 1u);
    EXPECT_EQ(framesOf(*second, "identify"), 1u);
    QUNOCloseInstrument(bySerial);
    QUNOCloseInstrument(byLocation);
    ASSERT_EQ(testing::listInto(entries, 4), 2);
    EXPECT_EQ(entries[0].inUse + entries[1].inUse, 0);
}

// Connected to the second of two, the burn programs the second and writes back to it.
TEST_F(MultiInstrument, ConnectedToTheSecondTheBurnStaysOnIt) {
    auto first = plugAt("1-4", "QA", 'A');
    auto second = plugAt("1-5", "QB", 'B');
    ASSERT_TRUE(QUNOConnect(second->place().ttyNumber, 5000));
    loadImage();
    first->instrument().clearFrameLog();
    unplugAtRestart(*second, [&] { second->replug(nextTty()); });

    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_OK);
    stopWatch();
    expectBurnedAndWrittenBack(*second, 'B');
    expectUntouched(*first);
}

// Burned without a connection, the first instrument is picked; it comes back only after the
// re-open's first attempts, while the other stays attached: the other hears nothing.
TEST_F(MultiInstrument, ComingBackLateWhileAnotherIsAttached) {
    auto first = plugAt("1-6", "QC", 'C');
    auto other = plugAt("1-7", "QD", 'D');
    loadImage();
    unplugAtRestart(*first);
    int reopenPauses = 0;
    // Pauses come only from the burn here: no watch runs.
    os.onSearchPause = [&](int) {
        if (++reopenPauses == 3) first->replug(nextTty());
    };

    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_OK);
    EXPECT_GE(reopenPauses, 3) << "the re-open waited for it";
    expectBurnedAndWrittenBack(*first, 'C');
    expectUntouched(*other);
}

// A third instrument plugged in at the burned one's restart, in a place tried before it, is
// left alone, as is the one attached throughout.
TEST_F(MultiInstrument, AnotherPluggedInAtTheRestartIsLeftAlone) {
    auto burned = plugAt("1-8", "QE", 'E');
    auto attached = plugAt("1-9", "QF", 'F');
    std::unique_ptr<MockUsbTty> newcomer;
    loadImage();
    unplugAtRestart(*burned, [&] { newcomer = plugAt("1-1", "QG", 'G'); });
    // Back after the re-open's first attempt failed.
    os.onSearchPause = [&](int) {
        if (burned->instrument().offBus()) burned->replug(nextTty());
    };

    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_OK);
    ASSERT_TRUE(newcomer);
    expectBurnedAndWrittenBack(*burned, 'E');
    expectUntouched(*attached);
    expectUntouched(*newcomer);
}

// Without serial numbers the place decides: the burned instrument comes back on another tty
// (so another interface path) in its own place, while one elsewhere, tried first, waits.
TEST_F(MultiInstrument, WithoutASerialTheLocationDecides) {
    auto before = plugAt("1-10", "", 'H');
    auto burned = plugAt("1-11", "", 'I');
    ASSERT_TRUE(QUNOConnect(burned->place().ttyNumber, 5000));
    loadImage();
    before->instrument().clearFrameLog();
    const std::string pathBefore = burned->ttyPath();
    unplugAtRestart(*burned);
    // Back after the re-open's first attempt failed (the watch, which waits for the burn's
    // end, pauses only after it).
    std::atomic<bool> back{false};
    os.onSearchPause = [&](int) {
        if (!back.exchange(true)) burned->replug(nextTty());
    };

    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_OK);
    stopWatch();
    EXPECT_NE(burned->ttyPath(), pathBefore);
    expectBurnedAndWrittenBack(*burned, 'I');
    expectUntouched(*before);
}

// Runs the burning program on its own: it loads `image` and burns whatever instrument it
// finds. Returns the process id, or -1.
pid_t startBurner(const std::string& image) {
    const std::string program = BURN_PROCESS_PATH;
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(image.c_str()),
                               nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Two processes burn the two instruments at once. The instrument that restarts first comes
// back only once the other process is done with its own: its burner must wait for it rather
// than write its block to the other, which is free again by then.
TEST_F(MultiInstrument, TwoProcessesBurningAtOnceEachFinishOnTheirOwn) {
    MockUsbTty* devices[2];
    auto one = plugAt("1-12", "QJ", 'J');
    auto two = plugAt("1-13", "QK", 'K');
    devices[0] = one.get();
    devices[1] = two.get();
    const std::string image =
        files.write(testing::makeImageBytes(kImageBlocks * 32, kImageVersion1, kImageVersion2));

    const pid_t burners[2] = {startBurner(image), startBurner(image)};
    ASSERT_GT(burners[0], 0);
    ASSERT_GT(burners[1], 0);

    // The first off the bus; the other comes back at once, the first once a burner ended.
    ASSERT_TRUE(eventually([&] { return one->instrument().offBus() || two->instrument().offBus(); },
                           std::chrono::seconds(60)));
    MockUsbTty* early = one->instrument().offBus() ? devices[0] : devices[1];
    MockUsbTty* late = early == devices[0] ? devices[1] : devices[0];
    early->unplug();
    ASSERT_TRUE(eventually([&] { return late->instrument().offBus(); }, std::chrono::seconds(60)));
    late->replug(nextTty());

    int finished = -1, status = 0;
    ASSERT_TRUE(eventually(
        [&] {
            for (int i = 0; i < 2 && finished < 0; ++i)
                if (::waitpid(burners[i], &status, WNOHANG) == burners[i]) finished = i;
            return finished >= 0;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first burner";
    early->replug(nextTty());
    EXPECT_EQ(exitCodeOf(burners[1 - finished]), 0) << "the second burner";

    for (MockUsbTty* device : devices) {
        EXPECT_EQ(framesOf(*device, "FWPU"), 1u);
        EXPECT_EQ(framesOf(*device, "info write-back"), 1u) << device->place().location;
        EXPECT_EQ(device->instrument().stateCopy().infoBlock[14], kImageVersion1);
    }
}

}  // namespace
}  // namespace quno
