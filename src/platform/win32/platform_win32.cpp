// The native platform's serial ports and pause on Windows.
#include "platform/platform.h"
#include "platform/win32/serial_port_win32.h"

namespace quno::platform {

void sleepAtLeastMs(uint32_t ms);

PortOpening NativePlatform::openPort(const std::string& path) { return openWin32SerialPort(path); }

// Windows keeps no record of who has a port open that can be read without opening it, and an
// open would raise the port's modem lines.
PortClaimState NativePlatform::portClaim(const std::string&) { return PortClaimState::NotKnown; }

void NativePlatform::sleepMs(uint32_t ms) { sleepAtLeastMs(ms); }

uint64_t NativePlatform::clockMicros() { return monotonicMicros(); }

}  // namespace quno::platform
