#include "usb_testbed.h"

#include <fcntl.h>
#include <umockdev.h>
#include <unistd.h>

#include <stdexcept>

namespace quno::tools {

struct UsbTestbed::GObjectHandle {
    UMockdevTestbed* testbed = nullptr;
    ~GObjectHandle() {
        if (testbed != nullptr) g_object_unref(testbed);  // also removes the testbed's folder
    }
};

namespace {

constexpr char kHub[] = "/devices/pci0000:00/0000:00:14.0/usb1";
constexpr char kDevice[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr char kInterface[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";

void addFromString(UMockdevTestbed* testbed, const std::string& description) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("cannot add the USB device to the testbed: " + message);
    }
}

// The open master descriptor of umockdev's first pseudo-terminal, replaced by /dev/null so
// that the slave hangs up once nothing else holds the master.
void hangUpDescriptor(int fd) {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return;
    ::dup2(devNull, fd);
    ::close(devNull);
}

}  // namespace

UsbTestbed::UsbTestbed() : testbed_(std::make_unique<GObjectHandle>()) {
    testbed_->testbed = umockdev_testbed_new();
    if (testbed_->testbed == nullptr)
        throw std::runtime_error("cannot create the umockdev testbed");
    // A root hub that stays: the "change" after an unplug is sent on it.
    addFromString(testbed_->testbed, std::string("P: ") + kHub +
                                         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                                         "A: idVendor=1d6b\nA: idProduct=0002\n");
}

UsbTestbed::~UsbTestbed() = default;  // the driver stops before the testbed goes

std::string UsbTestbed::devicePaths(int comNumber) const {
    const std::string tty = "ttyACM" + std::to_string(comNumber);
    const std::string node = umockdevMadeNode_ ? "" : "N: " + tty + "\n";
    return std::string("P: ") + kDevice +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=04d8\nA: idProduct=000a\n"
           "A: manufacturer=QUNO\nA: product=QUNO instrument\n\n"
           "P: " +
           kInterface +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\n\n"
           "P: " +
           kInterface + "/tty/" + tty + "\n" + node + "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty +
           "\n";
}

void UsbTestbed::plug(sim::Instrument& instrument, int comNumber, bool announce) {
    if (plugged()) return;
    UMockdevTestbed* testbed = testbed_->testbed;
    nodeName_ = "ttyACM" + std::to_string(comNumber);
    addFromString(testbed, devicePaths(comNumber));
    deviceSysPath_ = std::string("/sys") + kDevice;
    interfaceSysPath_ = std::string("/sys") + kInterface;
    ttySysPath_ = interfaceSysPath_ + "/tty/" + nodeName_;
    hubSysPath_ = std::string("/sys") + kHub;

    if (!umockdevMadeNode_) {
        umockdevMadeNode_ = true;
        testbedMaster_ = umockdev_testbed_get_dev_fd(testbed, ("/dev/" + nodeName_).c_str());
        if (testbedMaster_ < 0) throw std::runtime_error("the testbed made no pseudo-terminal");
        driver_ = std::make_unique<sim::PtyDriver>(instrument,
                                                   ::fcntl(testbedMaster_, F_DUPFD_CLOEXEC, 0));
    } else {
        // A fresh pseudo-terminal, and the node pointed at it.
        driver_ = std::make_unique<sim::PtyDriver>(instrument);
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        const std::string node = std::string(root) + "/dev/" + nodeName_;
        g_free(root);
        ::unlink(node.c_str());
        if (::symlink(driver_->devicePath().c_str(), node.c_str()) != 0)
            throw std::runtime_error("cannot point " + node + " at the new pseudo-terminal");
    }
    if (!announce) return;
    for (const std::string* path : {&deviceSysPath_, &interfaceSysPath_, &ttySysPath_})
        umockdev_testbed_uevent(testbed, path->c_str(), "add");
}

void UsbTestbed::unplug() {
    if (!plugged()) return;
    UMockdevTestbed* testbed = testbed_->testbed;
    for (const std::string* path : {&ttySysPath_, &interfaceSysPath_, &deviceSysPath_})
        umockdev_testbed_uevent(testbed, path->c_str(), "remove");
    for (const std::string* path : {&ttySysPath_, &interfaceSysPath_, &deviceSysPath_})
        umockdev_testbed_remove_device(testbed, path->c_str());
    // umockdev announces "remove" while the entry still exists (udev announces it after):
    // one more change lets a host's presence check see the device gone.
    umockdev_testbed_uevent(testbed, hubSysPath_.c_str(), "change");

    driver_->hangUp();
    if (testbedMaster_ >= 0) hangUpDescriptor(testbedMaster_);
    driver_.reset();
}

}  // namespace quno::tools
