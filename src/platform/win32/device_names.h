// What an enumerated USB device interface says about itself through its names.
#pragma once

#include <cstddef>
#include <string>

namespace quno::platform {

// The instrument's vendor and product as they stand in a device interface path.
constexpr const char* kInstrumentPathMark = "vid_04d8&pid_000a";

// Device paths and friendly names are read into buffers of these sizes.
constexpr std::size_t kPathBufferBytes = 512;
constexpr std::size_t kFriendlyNameBytes = 300;

// True when `path` contains kInstrumentPathMark, compared case-sensitively.
bool isInstrumentPath(const char* path);

// The COM number in a friendly name such as "USB Serial Device (COM12)": the decimal number
// right after the first "COM", converted as atoi does (white space skipped, optional sign,
// digits to the first non-digit, 0 when none; beyond the int range it saturates).
// -1 when the name holds no "COM".
int comNumberFromFriendlyName(const char* name);

// Device instance ids and location texts are read into buffers of this size.
constexpr std::size_t kInstanceIdBytes = 512;

// The serial number in a USB device instance id ("USB\\VID_04D8&PID_000A\\QX1234" gives
// "QX1234"): its last part. A device without a serial number gets an id made up by the
// system in that place, which holds '&' ("5&2a3b4c5d&0&3"), and gives "", as does an id
// with no '\\'.
std::string serialFromInstanceId(const char* instanceId);

}  // namespace quno::platform
