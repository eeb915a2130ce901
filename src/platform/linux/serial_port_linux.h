#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace quno::platform {

// Opens a tty device node O_RDWR|O_NOCTTY|O_CLOEXEC, raw and claimed exclusively (TIOCEXCL
// and an exclusive flock); null and the reason when it cannot.
PortOpening openLinuxSerialPort(const std::string& path);

// The reason for an open(2) of a port that failed with `error`.
OpenError openErrorOfErrno(int error);

}  // namespace quno::platform
