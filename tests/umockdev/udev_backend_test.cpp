// The Linux backend for real: libudev enumeration and monitoring and the termios port, against
// a mock sysfs and pseudo-terminals from umockdev. Runs under umockdev-wrapper.
//
// umockdev 0.17 aborts when the same device node is added twice, so every plug uses a new
// ttyACM number; and it sends "remove" while the device is still in sysfs, so an unplug is
// followed by a "change" of an unrelated device for the presence check to see the loss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/library_state.h"
#include "platform/linux/udev_devices.h"
#include "platform/platform.h"
#include "quno_sdk.h"
#include "sim/instrument.h"
#include "sim/pty_driver.h"
#include "support/report_recorder.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using testing::ReportRecorder;
using Reports = std::vector<int32_t>;

UMockdevTestbed* gTestbed = nullptr;
class MockUsbTty;
// An unrelated USB device, present throughout: its uevents must wake the monitor but
// change nothing.
std::unique_ptr<MockUsbTty> gOther;

// A USB device with one interface and a tty child, served by a simulated instrument.
class MockUsbTty {
public:
    MockUsbTty(int number, const char* vendor, const char* product,
               sim::InstrumentState initial = sim::InstrumentState{})
        : ttyName_("ttyACM" + std::to_string(number)),
          usbPath_("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(number)),
          interfacePath_(usbPath_ + "/1-" + std::to_string(number) + ":1.0"),
          ttyPath_(interfacePath_ + "/tty/" + ttyName_),
          instrument_(sim::makeInstrument(std::move(initial))) {
        const std::string description =
            "P: " + usbPath_.substr(4) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
            "A: idVendor=" + vendor + "\nA: idProduct=" + product + "\n\n" +
            "P: " + interfacePath_.substr(4) +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=02\n\n" +
            "P: " + ttyPath_.substr(4) + "\nN: " + ttyName_ + "\nE: SUBSYSTEM=tty\n" +
            "E: DEVNAME=/dev/" + ttyName_ + "\n";
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(gTestbed, description.c_str(), &error)) {
            ADD_FAILURE() << "umockdev: " << (error ? error->message : "?");
            if (error) g_error_free(error);
            return;
        }
        masterFd_ = umockdev_testbed_get_dev_fd(gTestbed, ("/dev/" + ttyName_).c_str());
        // The testbed keeps its descriptor; the driver serves a duplicate of it.
        driver_ = std::make_unique<sim::PtyDriver>(*instrument_, ::dup(masterFd_));
        uevent(ttyPath_, "add");
    }

    ~MockUsbTty() { unplug(); }

    // As a real unplug: the tty is hung up, "remove" goes out, the devices leave sysfs.
    void unplug() {
        if (!driver_) return;
        driver_.reset();
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(devNull, masterFd_);  // the pty's last master goes: the slave hangs up
        ::close(devNull);
        uevent(ttyPath_, "remove");
        for (const std::string* path : {&ttyPath_, &interfacePath_, &usbPath_})
            umockdev_testbed_remove_device(gTestbed, path->c_str());
    }

    static void uevent(const std::string& syspath, const char* action) {
        umockdev_testbed_uevent(gTestbed, syspath.c_str(), action);
    }

    const std::string& ttyPath() const { return ttyPath_; }
    const std::string& usbPath() const { return usbPath_; }
    sim::Instrument& instrument() { return *instrument_; }

private:
    std::string ttyName_, usbPath_, interfacePath_, ttyPath_;
    std::unique_ptr<sim::Instrument> instrument_;
    int masterFd_ = -1;
    std::unique_ptr<sim::PtyDriver> driver_;
};

std::string devicePathText() {
    const DevicePathText text = state().devicePath.get();
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

Reports settledReports() {
    std::this_thread::sleep_for(400ms);
    return ReportRecorder::instance().reports();
}

class UdevBackend : public ::testing::Test {
protected:
    void SetUp() override { ReportRecorder::instance().clear(); }
    void TearDown() override { EXPECT_EQ(QUNOFree(), 0); }
    static MockUsbTty& other() { return *gOther; }
};

TEST(UdevNames, ComNumberIsTheNumberEndingTheKernelName) {
    const struct {
        const char* name;
        int com;
    } cases[] = {{"ttyACM12", 12}, {"ttyACM0", 0}, {"ttyUSB", -1}, {"", -1},
                 {"tty3x", -1},    {"99", 99},     {"ttyACM99999999999", -1}};
    for (const auto& c : cases) EXPECT_EQ(platform::comNumberOfKernelName(c.name), c.com) << c.name;
    EXPECT_EQ(platform::comNumberOfKernelName(nullptr), -1);
}

TEST_F(UdevBackend, ListsTheInstrumentTtyByItsUsbAncestor) {
    MockUsbTty instrument(3, "04d8", "000a");
    std::vector<platform::DeviceInterface> interfaces;
    ASSERT_TRUE(platform::current().listInterfaces(interfaces));
    bool sawInstrument = false, sawOther = false;
    for (const auto& present : interfaces) {
        if (present.interfacePath == instrument.ttyPath()) {
            sawInstrument = true;
            EXPECT_TRUE(present.isInstrument);
            EXPECT_EQ(present.openPath, "/dev/ttyACM3");
            EXPECT_EQ(present.comNumber, 3);
        }
        if (present.interfacePath == other().ttyPath()) {
            sawOther = true;
            EXPECT_FALSE(present.isInstrument);
        }
    }
    EXPECT_TRUE(sawInstrument);
    EXPECT_TRUE(sawOther);
}

TEST_F(UdevBackend, ConnectFindsTheInstrumentOverRealTermios) {
    MockUsbTty instrument(4, "04d8", "000a");
    EXPECT_TRUE(QUNOConnect(4, 5000));
    EXPECT_EQ(devicePathText(), instrument.ttyPath());
    EXPECT_EQ(instrument.instrument().framesOfKind("identify").size(), 1u);
}

TEST_F(UdevBackend, UeventsGiveOneReportPerLossAndPerConnection) {
    ReportRecorder& recorder = ReportRecorder::instance();
    auto instrument = std::make_unique<MockUsbTty>(5, "04d8", "000a");
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(recorder.waitFor(1));

    MockUsbTty::uevent(other().usbPath(), "change");
    EXPECT_EQ(settledReports(), Reports{1}) << "another device's uevent gives no report";

    instrument->unplug();
    MockUsbTty::uevent(other().usbPath(), "change");
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(settledReports(), (Reports{1, 0}));

    MockUsbTty again(6, "04d8", "000a");
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(settledReports(), (Reports{1, 0, 1}));
    EXPECT_EQ(devicePathText(), again.ttyPath());
}

TEST_F(UdevBackend, WrongSignatureIsRejectedAndPassedOver) {
    sim::InstrumentState impostorState;
    impostorState.infoBlock[6] = 'X';
    MockUsbTty impostor(7, "04d8", "000a", impostorState);
    MockUsbTty instrument(8, "04d8", "000a");
    EXPECT_TRUE(QUNOConnect(-1, 5000));
    EXPECT_EQ(devicePathText(), instrument.ttyPath());
    std::this_thread::sleep_for(50ms);
    const auto rejections = impostor.instrument().framesOfKind("reject");
    ASSERT_EQ(rejections.size(), 1u);
    EXPECT_EQ(rejections[0].bytes, sim::Bytes{0x43});
}

}  // namespace
}  // namespace quno

int main(int argc, char** argv) {
    // The testbed must exist before any udev object or monitor does.
    quno::gTestbed = umockdev_testbed_new();
    quno::gOther = std::make_unique<quno::MockUsbTty>(90, "1d6b", "0002");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    quno::gOther.reset();
    g_object_unref(quno::gTestbed);
    return result;
}
