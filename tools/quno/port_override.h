// --port PATH. A PATH that names a port the library lists (/dev/ttyACM0, a link to it, COM5
// on Windows) is that instrument's port, opened through the public exports as any other.
// A serial device the system does not list as an instrument (the pseudo-terminal quno-sim
// serves) can be reached only with the library seeing that one device alone, in place of the
// system's USB enumeration: opening, time-outs, the pause and device-change notifications
// stay the system's own.
#pragma once

#include <memory>
#include <string>

#include "context.h"

namespace quno::cli {

class PortOverride {
public:
    virtual ~PortOverride() = default;
};

// Throws CommandError(NoInstrument) at once, with the reason, when PATH cannot be a serial
// device: it does not exist, or it is a folder, a regular file or a device that is no
// terminal (/dev/null). For a listed port, sets options.portSelector to it and returns null.
// Otherwise installs the override for the life of the returned object; then --serial,
// --location and --com can match nothing, which is said at once (CommandError(NoInstrument)).
std::unique_ptr<PortOverride> usePort(CommonOptions& options);

}  // namespace quno::cli
