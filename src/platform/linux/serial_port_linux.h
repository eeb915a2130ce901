#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace quno::platform {

// Opens a tty device node O_RDWR|O_NOCTTY|O_CLOEXEC, raw and claimed exclusively.
std::unique_ptr<SerialPort> openLinuxSerialPort(const std::string& path);

}  // namespace quno::platform
