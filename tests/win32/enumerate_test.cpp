// SetupAPI enumeration against devices registered for the test (under Wine, a registered
// device whose interface is linked is as present as a plugged-in one).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/win32_fake_device.h"

namespace quno::platform {
namespace {

// The comparison is exact, case included. The result points into `list`, so it holds only until
// that vector is refilled or destroyed; nullptr means no entry has the path.
const DeviceInterface* findPath(const std::vector<DeviceInterface>& list, const std::string& path) {
    auto it = std::find_if(list.begin(), list.end(), [&](const DeviceInterface& entry) {
        return entry.interfacePath == path;
    });
    return it == list.end() ? nullptr : &*it;
}

TEST(Win32Enumeration, ListsPresentInterfacesWithPathComNumberAndMatch) {
    testing::FakeUsbDevice instrument("USB\\VID_04D8&PID_000A\\ENUMTEST1",
                                      "USB Serial Device (COM12)");
    // A vendor and product other than the instrument's, and an empty friendly name, so one device
    // covers both the failed match and the missing COM number.
    testing::FakeUsbDevice other("USB\\VID_1234&PID_5678\\ENUMTEST2", "");
    ASSERT_TRUE(instrument.ok());
    ASSERT_TRUE(other.ok());

    NativePlatform native;
    std::vector<DeviceInterface> list;
    ASSERT_TRUE(native.listInterfaces(list));

    const DeviceInterface* found = findPath(list, instrument.interfacePath());
    ASSERT_NE(found, nullptr) << instrument.interfacePath();
    // The id registered in upper case comes back in lower case with '#' for each backslash:
    // USB\VID_04D8&PID_000A\ENUMTEST1 gives usb#vid_04d8&pid_000a#enumtest1. The instrument match
    // relies on this, as it is case-sensitive.
    EXPECT_EQ(found->interfacePath,
              "\\\\?\\usb#vid_04d8&pid_000a#enumtest1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    // Here the interface path is itself what gets opened, unlike on Linux, where a /dev node is.
    EXPECT_EQ(found->openPath, found->interfacePath);
    EXPECT_TRUE(found->isInstrument);
    EXPECT_EQ(found->comNumber, 12);

    const DeviceInterface* foreign = findPath(list, other.interfacePath());
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(foreign->isInstrument);
    EXPECT_EQ(foreign->comNumber, -1) << "no friendly name, no COM number";
}

TEST(Win32Enumeration, ARemovedDeviceIsNoLongerListed) {
    testing::FakeUsbDevice instrument("USB\\VID_04D8&PID_000A\\ENUMTEST3",
                                      "USB Serial Device (COM5)");
    ASSERT_TRUE(instrument.ok());
    // A copy, so the lookup after the removal does not depend on what the fake device still holds.
    const std::string path = instrument.interfacePath();

    NativePlatform native;
    std::vector<DeviceInterface> list;
    ASSERT_TRUE(native.listInterfaces(list));
    // Without this, a path that never matched would let the last check pass for the wrong reason.
    EXPECT_NE(findPath(list, path), nullptr);

    instrument.remove();
    // The vector still holds the first listing, so this also needs listInterfaces to replace old
    // entries; if it appended, the removed device would still be found.
    ASSERT_TRUE(native.listInterfaces(list));
    EXPECT_EQ(findPath(list, path), nullptr);
}

// Two instruments side by side: the serial number comes from the device instance id where
// the device has one (an id made up by the system holds '&' and gives none), the location
// from the location information.
TEST(Win32Enumeration, TwoInstrumentsAreToldApartBySerialAndLocation) {
    testing::FakeUsbDevice withSerial("USB\\VID_04D8&PID_000A\\QX20401",
                                      "USB Serial Device (COM7)");
    // The last part of this id is 5&2A3B4C5D&0&3, whose '&' marks it as made up by the system, so
    // the serial number expected below is empty.
    testing::FakeUsbDevice withoutSerial("USB\\VID_04D8&PID_000A\\5&2A3B4C5D&0&3",
                                         "USB Serial Device (COM8)");
    ASSERT_TRUE(withSerial.ok());
    ASSERT_TRUE(withoutSerial.ok());
    ASSERT_TRUE(withSerial.setLocationInformation("Port_#0002.Hub_#0001"));
    ASSERT_TRUE(withoutSerial.setLocationInformation("Port_#0010.Hub_#0001"));

    NativePlatform native;
    std::vector<DeviceInterface> list;
    ASSERT_TRUE(native.listInterfaces(list));
    const DeviceInterface* first = findPath(list, withSerial.interfacePath());
    const DeviceInterface* second = findPath(list, withoutSerial.interfacePath());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->isInstrument);
    EXPECT_TRUE(second->isInstrument);
    // The serial number keeps the upper case of the instance id, which the lower-case interface
    // path would have lost.
    EXPECT_EQ(first->serialNumber, "QX20401");
    EXPECT_EQ(second->serialNumber, "");
    EXPECT_EQ(first->location, "Port_#0002.Hub_#0001");
    EXPECT_EQ(second->location, "Port_#0010.Hub_#0001");
    EXPECT_EQ(first->comNumber, 7);
    EXPECT_EQ(second->comNumber, 8);
}

// The path is well formed and carries the instrument's vendor and product, so the open fails only
// because no such device is registered; failure is a null port.
TEST(Win32SerialPort, APathWithNothingBehindItDoesNotOpen) {
    NativePlatform native;
    EXPECT_EQ(native.openSerialPort(
                  "\\\\?\\usb#vid_04d8&pid_000a#absent#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
              nullptr);
}

}  // namespace
}  // namespace quno::platform
