// --port PATH: the library sees one instrument interface, the serial device at PATH, in
// place of the system's USB enumeration. Opening, time-outs, the pause and device-change
// notifications stay the system's own.
#pragma once

#include <memory>
#include <string>

namespace quno::cli {

class PortOverride {
public:
    virtual ~PortOverride() = default;
};

// Installs the override for the life of the returned object. Throws CommandError(NoInstrument)
// at once, with the reason, when PATH cannot be a serial device: it does not exist, or it is a
// folder, a regular file or a device that is no terminal (/dev/null).
std::unique_ptr<PortOverride> usePort(const std::string& path);

}  // namespace quno::cli
