// The platform in use: the native one, unless a test installed another, with the trace's
// overlay above it while tracing; and the look-up of one interface every platform has, out of
// its listing.
#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quno::platform {

namespace {
NativePlatform gNative;
std::atomic<Platform*> gReplacement{nullptr};
std::atomic<Platform*> gOverlay{nullptr};
}  // namespace

Platform& underlying() {
    Platform* replacement = gReplacement.load();
    return replacement ? *replacement : gNative;
}

Platform& current() {
    Platform* overlay = gOverlay.load();
    return overlay ? *overlay : underlying();
}

void setOverlay(Platform* overlay) { gOverlay.store(overlay); }

InterfaceLookup interfaceOpenedBy(const std::vector<DeviceInterface>& listing,
                                  const std::string& openPath, DeviceInterface& out) {
    for (const DeviceInterface& present : listing) {
        if (present.openPath != openPath) continue;
        out = present;
        return InterfaceLookup::Found;
    }
    return InterfaceLookup::Absent;
}

InterfaceLookup interfaceListedBy(Platform& platform, const std::string& openPath,
                                  DeviceInterface& out) {
    std::vector<DeviceInterface> listing;
    if (!platform.listInterfaces(listing)) return InterfaceLookup::NotKnown;
    return interfaceOpenedBy(listing, openPath, out);
}

InterfaceLookup Platform::describeInterface(const std::string& openPath, DeviceInterface& out) {
    return interfaceListedBy(*this, openPath, out);
}

void setCurrentForTesting(Platform* replacement) { gReplacement.store(replacement); }

}  // namespace quno::platform
