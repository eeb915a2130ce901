// Present USB device interfaces from SetupAPI: each interface's device path, the COM number
// from its device's friendly name, the serial number from its device instance id and the
// location from its location path (or, where the system keeps none, its location
// information).
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/win32/device_names.h"
#include "platform/win32/win32_headers.h"

#include <setupapi.h>

namespace quno::platform {

namespace {

// A set of interfaces, released when it goes: the present interfaces of the class, or an
// empty one to open a single interface into.
class InterfaceSet {
public:
    InterfaceSet()
        : handle_(SetupDiGetClassDevsA(&kUsbDeviceInterfaceClass, nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    struct Empty {};
    explicit InterfaceSet(Empty) : handle_(SetupDiCreateDeviceInfoList(nullptr, nullptr)) {}
    ~InterfaceSet() {
        if (valid()) SetupDiDestroyDeviceInfoList(handle_);
    }
    InterfaceSet(const InterfaceSet&) = delete;
    InterfaceSet& operator=(const InterfaceSet&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return handle_; }

private:
    HDEVINFO handle_;
};

// Copies the interface's device path into `path` (kPathBufferBytes, zeroed by the caller) and
// fills `device` with its device information record. The detail is asked for twice: once for
// its size, once into a buffer of that size. A path that does not fit `path` is not copied.
void readDevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, SP_DEVINFO_DATA& device,
                    char* path) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr);
    const DWORD fixedPart = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (required < fixedPart) return;
    // Allocated as DWORDs: the detail record starts with one and must be aligned for it.
    std::unique_ptr<DWORD[]> storage(new (std::nothrow) DWORD[(required + 3) / 4]);
    if (!storage) return;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
    detail->cbSize = fixedPart;  // the size of the fixed part, as the platform requires
    if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, &device)) return;
    const std::size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const std::size_t length = strnlen(detail->DevicePath, room);
    if (length >= kPathBufferBytes) return;  // no room for it, nor in a host's
    std::memcpy(path, detail->DevicePath, length);
}

// The COM number of the device behind `device`, or -1 without a readable friendly name or
// without "COM" in it.
int comNumberOfDevice(HDEVINFO set, SP_DEVINFO_DATA& device) {
    char name[kFriendlyNameBytes] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<BYTE*>(name), sizeof name, nullptr)) {
        return -1;
    }
    name[sizeof name - 1] = '\0';  // a name that filled the buffer still ends here
    return comNumberFromFriendlyName(name);
}

// The serial number in the device's instance id; "" when it has none or the id is unreadable.
std::string serialOfDevice(HDEVINFO set, SP_DEVINFO_DATA& device) {
    char id[kInstanceIdBytes] = {};
    if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr)) return {};
    id[sizeof id - 1] = '\0';
    return serialFromInstanceId(id);
}

// A string property of the device; for a list of strings (the location paths), the first.
std::string stringProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    char text[kInstanceIdBytes] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(text), sizeof text - 2,
                                           nullptr)) {
        return {};
    }
    return std::string(text, strnlen(text, sizeof text));
}

// The location path names the device's place from the root of the bus and survives a
// restart; older systems (and Wine) keep only the location information ("Port_#0002...").
std::string locationOfDevice(HDEVINFO set, SP_DEVINFO_DATA& device) {
    std::string location = stringProperty(set, device, SPDRP_LOCATION_PATHS);
    if (location.empty()) location = stringProperty(set, device, SPDRP_LOCATION_INFORMATION);
    return location;
}

// Consecutive enumeration errors (other than the end of the set) after which the walk stops.
constexpr DWORD kMaxFailuresInARow = 256;

// The interface `iface` of `set` as a listing gives it; false when its device path cannot
// be read or is too long, so that it can never match.
bool describeInterfaceOf(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, DeviceInterface& out) {
    SP_DEVINFO_DATA device;
    ZeroMemory(&device, sizeof device);
    device.cbSize = sizeof device;
    char path[kPathBufferBytes] = {};
    readDevicePath(set, iface, device, path);
    const int comNumber = comNumberOfDevice(set, device);
    if (path[0] == '\0') return false;

    out = DeviceInterface{};
    out.interfacePath = path;
    out.openPath = path;  // the port is opened through the interface path itself
    out.isInstrument = isInstrumentPath(path);
    out.comNumber = comNumber;
    out.serialNumber = serialOfDevice(set, device);
    out.location = locationOfDevice(set, device);
    return true;
}

}  // namespace

bool NativePlatform::listInterfaces(std::vector<DeviceInterface>& out) {
    out.clear();
    InterfaceSet set;
    if (!set.valid()) return false;
    DWORD failuresInARow = 0;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface;
        ZeroMemory(&iface, sizeof iface);
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kUsbDeviceInterfaceClass, index,
                                         &iface)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
            // A set that fails every index with another error would otherwise be walked
            // forever; no real set has this many unreadable members in a row.
            if (++failuresInARow >= kMaxFailuresInARow) break;
            continue;  // this index only
        }
        failuresInARow = 0;
        DeviceInterface entry;
        if (describeInterfaceOf(set.get(), iface, entry)) out.push_back(std::move(entry));
    }
    return true;
}

// The interface path opens the one interface into a set of its own, without enumerating the
// class. The listing holds the present interfaces alone, so one that is not active (its
// device gone) is absent; and where the system spells the path otherwise than it was given,
// the listing decides.
InterfaceLookup NativePlatform::describeInterface(const std::string& openPath,
                                                  DeviceInterface& out) {
    // A path that cannot be read back whole is never listed.
    if (openPath.empty() || openPath.size() >= kPathBufferBytes) return InterfaceLookup::Absent;
    InterfaceSet set{InterfaceSet::Empty{}};
    if (!set.valid()) return InterfaceLookup::NotKnown;
    SP_DEVICE_INTERFACE_DATA iface;
    ZeroMemory(&iface, sizeof iface);
    iface.cbSize = sizeof iface;
    if (!SetupDiOpenDeviceInterfaceA(set.get(), openPath.c_str(), 0, &iface)) {
        return GetLastError() == ERROR_NO_SUCH_DEVICE_INTERFACE ? InterfaceLookup::Absent
                                                                : InterfaceLookup::NotKnown;
    }
    if (!IsEqualGUID(iface.InterfaceClassGuid, kUsbDeviceInterfaceClass) ||
        (iface.Flags & SPINT_ACTIVE) == 0)
        return InterfaceLookup::Absent;
    DeviceInterface found;
    if (!describeInterfaceOf(set.get(), iface, found) || found.openPath != openPath)
        return InterfaceLookup::NotKnown;
    out = std::move(found);
    return InterfaceLookup::Found;
}

}  // namespace quno::platform
