// The platform in use: the native one, unless a test installed another, with the trace's
// overlay above it while tracing.
#include <atomic>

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

void setCurrentForTesting(Platform* replacement) { gReplacement.store(replacement); }

}  // namespace quno::platform
