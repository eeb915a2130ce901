// USB devices with a tty child in umockdev's mock sysfs, each served by a simulated
// instrument on the testbed's pseudo-terminal, and the native platform watched. Runs under
// umockdev-wrapper; the program's main() creates gTestbed before any udev object exists.
//
// umockdev 0.17 aborts when the same device node is added twice, so every plug uses a new
// ttyACM number; and it sends "remove" while the device is still in sysfs, so an unplug is
// followed by a "change" of an unrelated device for the presence check to see the loss.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "sim/instrument.h"
#include "sim/pty_driver.h"

namespace quno::testing {

inline UMockdevTestbed* gTestbed = nullptr;

// Where a device sits and what it says of itself.
struct UsbPlace {
    int ttyNumber;         // ttyACM<n>, a new one for every plug
    std::string location;  // the USB device's kernel name: "1-3", "1-2.4"
    std::string serial;    // its "serial" attribute; empty: none
    const char* vendor = "04d8";
    const char* product = "000a";
};

// A USB device with one interface and a tty child, served by a simulated instrument.
class MockUsbTty {
public:
    MockUsbTty(int number, const char* vendor, const char* product,
               sim::InstrumentState initial = sim::InstrumentState{})
        : MockUsbTty(UsbPlace{number, "1-" + std::to_string(number), "", vendor, product},
                     sim::makeInstrument(std::move(initial))) {}

    MockUsbTty(UsbPlace place, std::shared_ptr<sim::Instrument> instrument)
        : instrument_(std::move(instrument)) {
        plug(std::move(place));
    }

    ~MockUsbTty() { unplug(); }
    MockUsbTty(const MockUsbTty&) = delete;
    MockUsbTty& operator=(const MockUsbTty&) = delete;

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

    // Back in the same place after a restart (or a power cycle), on tty `ttyNumber`: the
    // instrument comes back on the bus, a fresh tty appears and "add" goes out.
    void replug(int ttyNumber) {
        unplug();
        instrument_->comeBackOnBus();
        place_.ttyNumber = ttyNumber;
        plug(place_);
    }

    static void uevent(const std::string& syspath, const char* action) {
        umockdev_testbed_uevent(gTestbed, syspath.c_str(), action);
    }

    const std::string& ttyPath() const { return ttyPath_; }
    const std::string& usbPath() const { return usbPath_; }
    std::string devNode() const { return "/dev/ttyACM" + std::to_string(place_.ttyNumber); }
    const UsbPlace& place() const { return place_; }
    sim::Instrument& instrument() { return *instrument_; }

private:
    void plug(UsbPlace place) {
        place_ = std::move(place);
        const std::string ttyName = "ttyACM" + std::to_string(place_.ttyNumber);
        usbPath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + place_.location;
        interfacePath_ = usbPath_ + "/" + place_.location + ":1.0";
        ttyPath_ = interfacePath_ + "/tty/" + ttyName;
        std::string description =
            "P: " + usbPath_.substr(4) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
            "A: idVendor=" + place_.vendor + "\nA: idProduct=" + place_.product + "\n";
        if (!place_.serial.empty()) description += "A: serial=" + place_.serial + "\n";
        description += "\nP: " + interfacePath_.substr(4) +
                       "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=02\n\n" +
                       "P: " + ttyPath_.substr(4) + "\nN: " + ttyName + "\nE: SUBSYSTEM=tty\n" +
                       "E: DEVNAME=/dev/" + ttyName + "\n";
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(gTestbed, description.c_str(), &error)) {
            ADD_FAILURE() << "umockdev: " << (error ? error->message : "?");
            if (error) g_error_free(error);
            return;
        }
        masterFd_ = umockdev_testbed_get_dev_fd(gTestbed, ("/dev/" + ttyName).c_str());
        // The testbed keeps its descriptor; the driver serves a duplicate of it.
        driver_ = std::make_unique<sim::PtyDriver>(*instrument_, ::dup(masterFd_));
        uevent(ttyPath_, "add");
    }

    UsbPlace place_;
    std::string usbPath_, interfacePath_, ttyPath_;
    std::shared_ptr<sim::Instrument> instrument_;
    int masterFd_ = -1;
    std::unique_ptr<sim::PtyDriver> driver_;
};

// The native platform, watched: how many search pauses began, how many a wake-up ended and
// how many ran their whole time, and how many listings and look-ups of one interface were
// made. Installed while it lives.
class WatchedPlatform : public platform::NativePlatform {
public:
    WatchedPlatform() { platform::setCurrentForTesting(this); }
    ~WatchedPlatform() override { platform::setCurrentForTesting(nullptr); }

    bool pauseUnlessWoken(uint32_t ms, platform::Event& wake,
                          const std::function<bool()>& onWake) override {
        ++begun;
        const bool woken = platform::NativePlatform::pauseUnlessWoken(ms, wake, onWake);
        ++(woken ? this->woken : ranOut);
        return woken;
    }
    bool listInterfaces(std::vector<platform::DeviceInterface>& out) override {
        ++listings;
        ++listingsOnThisThread;
        return platform::NativePlatform::listInterfaces(out);
    }
    platform::InterfaceLookup describeInterface(const std::string& openPath,
                                                platform::DeviceInterface& out) override {
        ++lookups;
        return platform::NativePlatform::describeInterface(openPath, out);
    }

    std::atomic<int> begun{0}, woken{0}, ranOut{0}, listings{0}, lookups{0};
    // The listings the calling thread made (a search's own, not the device-change path's).
    static inline thread_local int listingsOnThisThread = 0;
};

}  // namespace quno::testing
