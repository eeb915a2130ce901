// What the Windows backend reads from an interface's names: the instrument mark in its path
// and the COM number in its device's friendly name.
#include <climits>

#include <gtest/gtest.h>

#include "platform/win32/device_names.h"

namespace quno::platform {
namespace {

TEST(FriendlyName, ComNumberIsTheNumberAfterTheFirstComAsAtoiReadsIt) {
    const struct {
        const char* name;
        int comNumber;
    } cases[] = {
        {"USB Serial Device (COM5)", 5},
        {"USB Serial Device (COM12)", 12},
        {"COM3", 3},
        {"Port COM7 and COM9", 7},         // the first occurrence
        {"USB Serial Device (COMx)", 0},   // no digit follows
        {"COM  42)", 42},                  // white space skipped
        {"COM-2", -2},                     // a sign is read
        {"COM99999999999999", INT_MAX},    // saturates instead of overflowing
        {"USB Serial Device (com5)", -1},  // case-sensitive
        {"Composite Device", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(comNumberFromFriendlyName(c.name), c.comNumber) << c.name;
}

TEST(InterfacePath, InstrumentIsRecognisedByTheLowerCaseVendorAndProduct) {
    EXPECT_TRUE(isInstrumentPath(
        "\\\\?\\usb#vid_04d8&pid_000a#5&1a2b3c&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
    EXPECT_FALSE(
        isInstrumentPath("\\\\?\\USB#VID_04D8&PID_000A#X#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
    EXPECT_FALSE(
        isInstrumentPath("\\\\?\\usb#vid_04d8&pid_000b#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
    EXPECT_FALSE(isInstrumentPath(""));
}

TEST(Win32DeviceNames, SerialIsTheLastPartOfTheInstanceIdUnlessTheSystemMadeItUp) {
    const struct {
        const char* id;
        const char* serial;
    } cases[] = {
        {"USB\\VID_04D8&PID_000A\\QX1234", "QX1234"},
        {"USB\\VID_04D8&PID_000A\\5&2a3b4c5d&0&3", ""},
        {"USB\\VID_04D8&PID_000A\\", ""},
        {"no separator", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(serialFromInstanceId(c.id), c.serial) << c.id;
}

}  // namespace
}  // namespace quno::platform
