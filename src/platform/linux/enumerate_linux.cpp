// Device enumeration and device-change notifications on Linux.
#include "platform/platform.h"

namespace quno::platform {

// Discovery over libudev arrives with the connection lifecycle; until then no interface is
// listed and no notification thread runs.
bool NativePlatform::listInterfaces(std::vector<DeviceInterface>& out) {
    out.clear();
    return false;
}

bool NativePlatform::startDeviceNotifications(MessageSink) { return false; }

}  // namespace quno::platform
