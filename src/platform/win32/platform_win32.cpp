// The native platform's serial ports and pause on Windows.
#include "platform/platform.h"
#include "platform/win32/serial_port_win32.h"

namespace quno::platform {

void sleepAtLeastMs(uint32_t ms);

std::unique_ptr<SerialPort> NativePlatform::openSerialPort(const std::string& path) {
    return openWin32SerialPort(path);
}

void NativePlatform::sleepMs(uint32_t ms) { sleepAtLeastMs(ms); }

uint64_t NativePlatform::clockMicros() { return monotonicMicros(); }

}  // namespace quno::platform
