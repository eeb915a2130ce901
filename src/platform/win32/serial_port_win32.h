#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace quno::platform {

// Opens `path` (a device interface path) as a synchronous serial port with the default
// time-outs; null and the reason when CreateFileA refuses it.
PortOpening openWin32SerialPort(const std::string& path);

}  // namespace quno::platform
