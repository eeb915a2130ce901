/*
 * Picks the instrument mark, COM number and serial number out of device name strings by plain text
 * search; the functions share no state and need non-null, terminated input.
 */
#include "platform/win32/device_names.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quno::platform {

bool isInstrumentPath(const char* path) {
    return std::strstr(path, kInstrumentPathMark) != nullptr;
}

int comNumberFromFriendlyName(const char* name) {
    const char* marker = std::strstr(name, "COM");
    if (marker == nullptr) return -1;
    // strtol is atoi with a defined result out of range.
    const long value = std::strtol(marker + 3, nullptr, 10);
    // Matters only where long is wider than int; with a 32-bit long, strtol has already saturated.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string serialFromInstanceId(const char* instanceId) {
    const char* separator = std::strrchr(instanceId, '\\');
    if (separator == nullptr) return {};
    const char* last = separator + 1;
    // Only the last part is searched, so the '&' in "VID_04D8&PID_000A" does not count.
    if (*last == '\0' || std::strchr(last, '&') != nullptr) return {};
    return last;
}

}  // namespace quno::platform
