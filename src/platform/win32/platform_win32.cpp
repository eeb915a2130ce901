// The native platform on Windows and the test seam.
#include <atomic>

#include "platform/platform.h"
#include "platform/win32/serial_port_win32.h"

namespace quno::platform {

void sleepAtLeastMs(uint32_t ms);

namespace {
NativePlatform gNative;
std::atomic<Platform*> gReplacement{nullptr};
}  // namespace

Platform& current() {
    Platform* replacement = gReplacement.load();
    return replacement ? *replacement : gNative;
}

void setCurrentForTesting(Platform* replacement) { gReplacement.store(replacement); }

std::unique_ptr<SerialPort> NativePlatform::openSerialPort(const std::string& path) {
    return openWin32SerialPort(path);
}

void NativePlatform::sleepMs(uint32_t ms) { sleepAtLeastMs(ms); }

}  // namespace quno::platform
