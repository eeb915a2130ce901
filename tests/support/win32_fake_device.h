// A fake USB device registered with SetupAPI, as a driver installation would leave it: a
// device instance with a friendly name and one present interface of the USB device class.
// Under Wine, opening the interface path opens whatever $WINEPREFIX/dosdevices/<the path
// without "\\?\"> links to, so a test can put a serial port (a pty) behind it.
// Windows only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <setupapi.h>

#include <string>

namespace quno::testing {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
inline const GUID kUsbDeviceInterfaceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// {36FC9E60-C465-11CF-8056-444553540000}, the USB device setup class.
inline const GUID kUsbSetupClass = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

class FakeUsbDevice {
public:
    // Registers `instanceId` (e.g. "USB\\VID_04D8&PID_000A\\SERIAL") with `friendlyName`
    // (empty: none) and a present interface of the USB device class. ok() tells whether it
    // worked; interfacePath() is the path the system lists for it.
    FakeUsbDevice(const std::string& instanceId, const std::string& friendlyName) {
        set_ = SetupDiCreateDeviceInfoList(&kUsbSetupClass, nullptr);
        if (set_ == INVALID_HANDLE_VALUE) return;
        device_.cbSize = sizeof device_;
        if (!SetupDiCreateDeviceInfoA(set_, instanceId.c_str(), &kUsbSetupClass, nullptr, nullptr,
                                      0, &device_)) {
            return;
        }
        if (!SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr)) return;
        registered_ = true;
        if (!friendlyName.empty() &&
            !SetupDiSetDeviceRegistryPropertyA(set_, &device_, SPDRP_FRIENDLYNAME,
                                               reinterpret_cast<const BYTE*>(friendlyName.c_str()),
                                               static_cast<DWORD>(friendlyName.size() + 1))) {
            return;
        }
        SP_DEVICE_INTERFACE_DATA iface;
        ZeroMemory(&iface, sizeof iface);
        iface.cbSize = sizeof iface;
        if (!SetupDiCreateDeviceInterfaceA(set_, &device_, &kUsbDeviceInterfaceClass, nullptr, 0,
                                           &iface)) {
            return;
        }
        interfacePath_ = readPath(iface);
        ok_ = interfacePath_.size() > 4 && setLinked(1);
    }

    ~FakeUsbDevice() { remove(); }
    FakeUsbDevice(const FakeUsbDevice&) = delete;
    FakeUsbDevice& operator=(const FakeUsbDevice&) = delete;

    bool ok() const { return ok_; }

    // Gives the device location information, as the hub driver leaves it ("Port_#0002.Hub_#0001").
    bool setLocationInformation(const std::string& location) {
        return registered_ &&
               SetupDiSetDeviceRegistryPropertyA(set_, &device_, SPDRP_LOCATION_INFORMATION,
                                                 reinterpret_cast<const BYTE*>(location.c_str()),
                                                 static_cast<DWORD>(location.size() + 1));
    }
    const std::string& interfacePath() const { return interfacePath_; }

    // Takes the device and its interface out of the system, as an unplug does.
    void remove() {
        if (ok_) setLinked(0);
        ok_ = false;
        if (registered_) SetupDiRemoveDevice(set_, &device_);
        registered_ = false;
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
        set_ = INVALID_HANDLE_VALUE;
    }

private:
    std::string readPath(SP_DEVICE_INTERFACE_DATA& iface) {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailA(set_, &iface, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return {};
        std::string storage(required + sizeof(DWORD), '\0');
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(
            (reinterpret_cast<uintptr_t>(storage.data()) + 3) & ~uintptr_t{3});
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set_, &iface, detail, required, nullptr, nullptr)) {
            return {};
        }
        return detail->DevicePath;
    }

    // A present interface is one whose reference-string key ("#" under its DeviceClasses
    // key) has a "Control" subkey holding Linked = 1.
    bool setLinked(DWORD linked) {
        const std::string key =
            "System\\CurrentControlSet\\Control\\DeviceClasses\\"
            "{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\##?#" +
            interfacePath_.substr(4) + "\\#\\Control";
        HKEY control = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &control, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        const LONG result = RegSetValueExA(control, "Linked", 0, REG_DWORD,
                                           reinterpret_cast<const BYTE*>(&linked), sizeof linked);
        RegCloseKey(control);
        return result == ERROR_SUCCESS;
    }

    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device_{};
    bool registered_ = false;
    bool ok_ = false;
    std::string interfacePath_;
};

}  // namespace quno::testing
