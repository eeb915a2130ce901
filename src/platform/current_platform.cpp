// The platform in use: the native one, unless a test installed another.
#include <atomic>

#include "platform/platform.h"

namespace quno::platform {

namespace {
NativePlatform gNative;
std::atomic<Platform*> gReplacement{nullptr};
}  // namespace

Platform& current() {
    Platform* replacement = gReplacement.load();
    return replacement ? *replacement : gNative;
}

void setCurrentForTesting(Platform* replacement) { gReplacement.store(replacement); }

}  // namespace quno::platform
