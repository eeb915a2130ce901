// The native platform's serial ports and pause on Linux.
#include "platform/linux/serial_port_linux.h"
#include "platform/platform.h"

namespace quno::platform {

void sleepAtLeastMs(uint32_t ms);

PortOpening NativePlatform::openPort(const std::string& path) { return openLinuxSerialPort(path); }

void NativePlatform::sleepMs(uint32_t ms) { sleepAtLeastMs(ms); }

uint64_t NativePlatform::clockMicros() { return monotonicMicros(); }

}  // namespace quno::platform
