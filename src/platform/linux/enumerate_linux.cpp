// Device enumeration and device-change notifications on Linux, over libudev.
//
// The instrument is a tty device whose usb_device ancestor has idVendor 04d8 and idProduct
// 000a. Its interface path (what an instrument's identity keeps) is the tty's sysfs path; the port opened
// is its device node; its COM number is the number that ends the kernel name; its serial
// number is the USB device's "serial" attribute and its location the USB device's kernel
// name (bus and port chain: "1-2.3").
#include <libudev.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/udev_devices.h"
#include "platform/platform.h"

namespace quno::platform {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

bool attributeIs(udev_device* device, const char* name, const char* expected) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr && strcasecmp(value, expected) == 0;
}

// The tty's usb_device ancestor is the USB device itself (the interface sits between them).
// Borrowed from `tty`: released with it, not here. Null for a tty on no USB device.
udev_device* usbDeviceOf(udev_device* tty) {
    return udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
}

bool isInstrumentUsbDevice(udev_device* usb) {
    return usb != nullptr && attributeIs(usb, "idVendor", "04d8") &&
           attributeIs(usb, "idProduct", "000a");
}

std::string attributeOr(udev_device* device, const char* name) {
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? value : "";
}

}  // namespace

// A tty or USB device added, changed or bound to its driver may be the instrument coming; one
// removed or unbound has gone.
DeviceChange deviceChangeOfAction(const char* action) {
    if (action == nullptr) return DeviceChange::Other;
    for (const char* arriving : {"add", "change", "bind"})
        if (std::strcmp(action, arriving) == 0) return DeviceChange::Arrived;
    for (const char* leaving : {"remove", "unbind"})
        if (std::strcmp(action, leaving) == 0) return DeviceChange::Left;
    return DeviceChange::Other;
}

int comNumberOfKernelName(const char* name) {
    if (name == nullptr) return -1;
    const std::size_t length = std::strlen(name);
    std::size_t start = length;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
    if (start == length) return -1;
    // Saturate rather than overflow on an absurd run of digits.
    long value = 0;
    for (std::size_t i = start; i < length; ++i) {
        value = value * 10 + (name[i] - '0');
        if (value > 0x7FFFFFFF) return -1;
    }
    return static_cast<int>(value);
}

namespace {

// The interface `tty` stands for, as a listing gives it.
DeviceInterface describeTty(udev_device* tty, const char* syspath) {
    DeviceInterface present;
    present.interfacePath = syspath;
    const char* node = udev_device_get_devnode(tty);
    present.openPath = node ? node : "";
    udev_device* usb = usbDeviceOf(tty);
    present.isInstrument = node != nullptr && isInstrumentUsbDevice(usb);
    present.comNumber = comNumberOfKernelName(udev_device_get_sysname(tty));
    if (usb != nullptr) {
        // The USB device's kernel name is its place on the bus: bus, then the port chain.
        const char* location = udev_device_get_sysname(usb);
        present.location = location ? location : "";
        present.serialNumber = attributeOr(usb, "serial");
    }
    return present;
}

}  // namespace

bool NativePlatform::listInterfaces(std::vector<DeviceInterface>& out) {
    out.clear();
    UdevPtr<udev> context(udev_new());
    if (!context) return false;
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration) return false;
    if (udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0)
        return false;

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr) continue;
        // A device that vanished since the scan simply is not listed.
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), syspath));
        if (!tty) continue;
        out.push_back(describeTty(tty.get(), syspath));
    }
    return true;
}

std::string ttyNameOfNode(const std::string& node) {
    static const std::string kDevices = "/dev/";
    if (node.size() <= kDevices.size() || node.compare(0, kDevices.size(), kDevices) != 0)
        return {};
    std::string name = node.substr(kDevices.size());
    for (char& c : name)
        if (c == '/') c = '!';
    return name;
}

// The kernel names a tty's node after the device itself, so the tty of /dev/ttyACM0 is the
// one named ttyACM0, found without reading any other device. A node whose device has
// another name (a udev rule's symlink is no node at all) is left to the listing.
InterfaceLookup NativePlatform::describeInterface(const std::string& openPath,
                                                  DeviceInterface& out) {
    const std::string name = ttyNameOfNode(openPath);
    if (name.empty()) return InterfaceLookup::Absent;  // no device node is named so
    UdevPtr<udev> context(udev_new());
    if (!context) return InterfaceLookup::NotKnown;
    errno = 0;
    UdevPtr<udev_device> tty(
        udev_device_new_from_subsystem_sysname(context.get(), "tty", name.c_str()));
    if (!tty) {
        return errno == ENODEV || errno == ENOENT ? InterfaceLookup::Absent
                                                  : InterfaceLookup::NotKnown;
    }
    const char* syspath = udev_device_get_syspath(tty.get());
    const char* node = udev_device_get_devnode(tty.get());
    if (syspath == nullptr || node == nullptr || openPath != node) return InterfaceLookup::NotKnown;
    out = describeTty(tty.get(), syspath);
    return InterfaceLookup::Found;
}

// The notification thread: one udev monitor on the "udev" netlink source, tty and usb only.
// Every event is read and released at once, whatever it is (a monitor left with unread
// events fills its socket), and each becomes one device change through the sink, its kind
// taken from the uevent's action.
bool NativePlatform::startDeviceNotifications(DeviceChangeSink sink) {
    UdevPtr<udev> context(udev_new());
    if (!context) return false;
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor) return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0)
        return false;
    const int fd = udev_monitor_get_fd(monitor.get());
    if (fd < 0) return false;

    try {
        std::thread([context = std::move(context), monitor = std::move(monitor), fd,
                     sink = std::move(sink)]() mutable {
            for (;;) {
                pollfd pfd{fd, POLLIN, 0};
                const int ready = ::poll(&pfd, 1, -1);
                if (ready < 0) {
                    if (errno == EINTR) continue;
                    return;  // the socket is unusable: no more notifications
                }
                // Drain everything queued, so no burst is left unread.
                while (udev_device* raw = udev_monitor_receive_device(monitor.get())) {
                    UdevPtr<udev_device> device(raw);
                    const DeviceChange change =
                        deviceChangeOfAction(udev_device_get_action(device.get()));
                    if (sink) sink(change);
                }
            }
        }).detach();
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace quno::platform
