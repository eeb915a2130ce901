#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace quno::platform {

// Opens `path` (a device interface path) as a synchronous serial port with the default
// time-outs; null when CreateFileA refuses it.
std::unique_ptr<SerialPort> openWin32SerialPort(const std::string& path);

}  // namespace quno::platform
