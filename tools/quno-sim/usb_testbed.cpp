/*
 * Presents simulated instruments as USB serial devices inside a umockdev testbed. Plugging a
 * socket adds its device, interface and tty entries below a permanent root hub and starts a
 * PtyDriver on the pseudo-terminal behind the tty node; unplugging announces the removal, deletes
 * the entries and hangs that terminal up. Each socket's state outlives an unplug, because the
 * first plug uses the terminal umockdev makes while later ones bring their own and redirect the
 * node to it. A running driver is what marks a socket as plugged.
 */
#include "usb_testbed.h"

#include <fcntl.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace quno::tools {

// Holds the one reference to the testbed. The null test covers a constructor that throws because
// no testbed could be made.
struct UsbTestbed::GObjectHandle {
    UMockdevTestbed* testbed = nullptr;
    ~GObjectHandle() {
        if (testbed != nullptr) g_object_unref(testbed);  // also removes the testbed's folder
    }
};

namespace {

// Written without the leading /sys, as the "P:" lines of a description expect; the event and
// removal calls take the path with /sys in front.
constexpr char kHub[] = "/devices/pci0000:00/0000:00:14.0/usb1";

// Socket 2 is ".../usb1/1-2", and its interface ".../usb1/1-2/1-2:1.0".
std::string devicePath(int socket) { return std::string(kHub) + "/1-" + std::to_string(socket); }
std::string interfacePath(int socket) {
    return devicePath(socket) + "/1-" + std::to_string(socket) + ":1.0";
}
std::string serialNumber(int socket) {
    char serial[16];
    // Pads to four digits, so 1 gives QSIM0001. Even the longest int, 11 characters with its sign,
    // fits in 16 bytes with the prefix and terminator.
    std::snprintf(serial, sizeof serial, "QSIM%04d", socket);
    return serial;
}

void addFromString(UMockdevTestbed* testbed, const std::string& description) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        // The text is copied before the GError that owns it is freed.
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("cannot add the USB device to the testbed: " + message);
    }
}

// The open master descriptor of umockdev's first pseudo-terminal, replaced by /dev/null so
// that the slave hangs up once nothing else holds the master.
void hangUpDescriptor(int fd) {
    // Replacing the descriptor instead of closing it keeps its number taken, so umockdev, which
    // still holds that number, cannot end up acting on some unrelated file.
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

bool UsbTestbed::plugged(int socket) const {
    const auto found = sockets_.find(socket);
    // An unplugged socket keeps its entry with a null driver, so finding the entry is not enough.
    // Using find also avoids creating one for a socket never used.
    return found != sockets_.end() && found->second.driver != nullptr;
}

UsbTestbed::Socket& UsbTestbed::socketState(int socket) { return sockets_[socket]; }

std::string UsbTestbed::devicePaths(int socket, const Socket& state, int comNumber) {
    const std::string tty = "ttyACM" + std::to_string(comNumber);
    // The "N:" line asks umockdev to create the node. It is left out on a later plug, when plug
    // makes the node itself as a link to the new terminal.
    const std::string node = state.umockdevMadeNode ? "" : "N: " + tty + "\n";
    return std::string("P: ") + devicePath(socket) +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=04d8\nA: idProduct=000a\n"
           "A: manufacturer=QUNO\nA: product=QUNO instrument\nA: serial=" +
           serialNumber(socket) +
           "\n\n"
           "P: " +
           interfacePath(socket) +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\n\n"
           "P: " +
           interfacePath(socket) + "/tty/" + tty + "\n" + node +
           "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty + "\n";
}

void UsbTestbed::plug(int socket, sim::Instrument& instrument, int comNumber, bool announce) {
    if (plugged(socket)) return;
    Socket& state = socketState(socket);
    UMockdevTestbed* testbed = testbed_->testbed;
    state.nodeName = "ttyACM" + std::to_string(comNumber);
    // Must run before umockdevMadeNode is set below, since devicePaths reads that flag to decide
    // on the "N:" line, and before the descriptor is requested, since the node has to exist by
    // then.
    addFromString(testbed, devicePaths(socket, state, comNumber));
    state.deviceSysPath = "/sys" + devicePath(socket);
    state.interfaceSysPath = "/sys" + interfacePath(socket);
    state.ttySysPath = state.interfaceSysPath + "/tty/" + state.nodeName;
    hubSysPath_ = std::string("/sys") + kHub;

    if (!state.umockdevMadeNode) {
        state.umockdevMadeNode = true;
        state.testbedMaster =
            umockdev_testbed_get_dev_fd(testbed, ("/dev/" + state.nodeName).c_str());
        if (state.testbedMaster < 0)
            throw std::runtime_error("the testbed made no pseudo-terminal");
        // The driver gets a duplicate, so it and umockdev each close their own descriptor. The
        // slave therefore hangs up only when both are gone, which unplug sees to.
        state.driver = std::make_unique<sim::PtyDriver>(
            instrument, ::fcntl(state.testbedMaster, F_DUPFD_CLOEXEC, 0));
    } else {
        // A fresh pseudo-terminal, and the node pointed at it.
        state.driver = std::make_unique<sim::PtyDriver>(instrument);
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        // The node lies in the testbed's private root, not the real /dev. The old one is unlinked
        // first because symlink fails on an existing name.
        const std::string node = std::string(root) + "/dev/" + state.nodeName;
        g_free(root);
        ::unlink(node.c_str());
        if (::symlink(state.driver->devicePath().c_str(), node.c_str()) != 0)
            throw std::runtime_error("cannot point " + node + " at the new pseudo-terminal");
    }
    // Devices plugged before the host starts need no event; one that returns later does. Events go
    // parent first here, and child first in unplug.
    if (!announce) return;
    for (const std::string* path :
         {&state.deviceSysPath, &state.interfaceSysPath, &state.ttySysPath})
        umockdev_testbed_uevent(testbed, path->c_str(), "add");
}

void UsbTestbed::unplug(int socket) {
    if (!plugged(socket)) return;
    Socket& state = socketState(socket);
    UMockdevTestbed* testbed = testbed_->testbed;
    for (const std::string* path :
         {&state.ttySysPath, &state.interfaceSysPath, &state.deviceSysPath})
        umockdev_testbed_uevent(testbed, path->c_str(), "remove");
    for (const std::string* path :
         {&state.ttySysPath, &state.interfaceSysPath, &state.deviceSysPath})
        umockdev_testbed_remove_device(testbed, path->c_str());
    // umockdev announces "remove" while the entry still exists (udev announces it after):
    // one more change lets a host's presence check see the device gone.
    umockdev_testbed_uevent(testbed, hubSysPath_.c_str(), "change");

    // The driver's master goes first, then umockdev's, so that no master is left open. After a
    // later plug testbedMaster already refers to /dev/null, and replacing it again does no harm.
    // The reset makes plugged() false, allowing the next plug.
    state.driver->hangUp();
    if (state.testbedMaster >= 0) hangUpDescriptor(state.testbedMaster);
    state.driver.reset();
}

}  // namespace quno::tools
