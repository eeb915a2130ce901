// The native pause that a wake-up can cut short, over the platform's own event and clock.
#include "platform/platform.h"

namespace quno::platform {

bool NativePlatform::pauseUnlessWoken(uint32_t ms, Event& wake,
                                      const std::function<bool()>& onWake) {
    const uint64_t deadline = monotonicMicros() + uint64_t{ms} * 1000;
    for (;;) {
        const uint64_t now = monotonicMicros();
        // A wait may time out a little before its deadline: the rest is waited again, so
        // only a wake-up ends the pause early. A signal already pending is taken at once.
        uint64_t remainingMs = now >= deadline ? 0 : (deadline - now + 999) / 1000;
        if (remainingMs >= Event::kInfinite) remainingMs = Event::kInfinite - 1;  // bounded
        if (!wake.wait(static_cast<uint32_t>(remainingMs))) {
            if (monotonicMicros() >= deadline) return false;
            continue;
        }
        if (onWake && onWake()) return true;
    }
}

}  // namespace quno::platform
