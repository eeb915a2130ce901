#include "trace/activity.h"

#include "trace/trace.h"

namespace quno::trace {

std::atomic<bool> gTracing{false};

namespace {
thread_local const char* tRunning = nullptr;

// QUNO_TRACE is read once, as the library is loaded. This file is linked into every program
// that calls an export (the boundary refers to it), so the start happens in static builds
// too.
const bool gStartedAtLoad = startFromEnvironment();
}  // namespace

const char* runningActivity() noexcept { return tRunning; }

Activity::Activity(const char* name) noexcept {
    // The outermost name stays: an export that calls another is still the host's call.
    if (!tracing() || tRunning != nullptr) return;
    previous_ = tRunning;
    tRunning = name;
    active_ = true;
}

Activity::~Activity() {
    if (active_) tRunning = previous_;
}

}  // namespace quno::trace
