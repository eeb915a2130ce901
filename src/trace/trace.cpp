#include "trace/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/trace_file.h"
#include "trace/activity.h"
#include "trace/event_line.h"
#include "trace/tracing_platform.h"

namespace quno::trace {

namespace {

// How long the end of a trace waits for its queue to reach the file.
constexpr uint32_t kDrainLimitMs = 2000;

struct TraceState {
    std::mutex mutex;
    std::shared_ptr<TraceSink> sink;
    TracingPlatform overlay;
};

// Never destroyed: ports, the notification thread and the writer may trace until the
// process ends.
TraceState& traceState() {
    alignas(TraceState) static unsigned char storage[sizeof(TraceState)];
    static TraceState* state = new (storage) TraceState;
    return *state;
}

// At exit the queue goes to the file before the process ends (the writer thread would be
// cut off with it).
struct DrainAtExit {
    ~DrainAtExit() { stop(); }
} gDrainAtExit;

}  // namespace

std::shared_ptr<TraceSink> currentSink() {
    TraceState& s = traceState();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.sink;
}

bool start(const std::string& path) {
    stop();
    std::string error;
    std::unique_ptr<platform::TraceFile> file = platform::openTraceFile(path, error);
    std::shared_ptr<TraceSink> sink;
    if (file) {
        sink = TraceSink::open(std::move(file), path);
        if (!sink) error = "cannot start its writer thread";
    }
    if (!sink) {
        std::fprintf(stderr, "quno_sdk: cannot trace to %s: %s; going on without a trace\n",
                     path.c_str(), error.c_str());
        return false;
    }
    EventLine fields;
    fields.text("event", "trace").number("version", 1);
    sink->emit(platform::monotonicMicros(), fields.fields());

    TraceState& s = traceState();
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.sink = std::move(sink);
    }
    platform::setOverlay(&s.overlay);
    gTracing.store(true);
    return true;
}

void stop() {
    TraceState& s = traceState();
    std::shared_ptr<TraceSink> sink;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        sink = std::move(s.sink);
    }
    gTracing.store(false);
    if (sink) sink->close(kDrainLimitMs);
}

void flush() {
    if (std::shared_ptr<TraceSink> sink = currentSink()) (void)sink->flush(kDrainLimitMs);
}

bool startFromEnvironment() {
    const char* path = std::getenv("QUNO_TRACE");
    if (path == nullptr || *path == '\0') return false;
    return start(path);
}

uint64_t droppedEvents() {
    std::shared_ptr<TraceSink> sink = currentSink();
    return sink ? sink->dropped() : 0;
}

}  // namespace quno::trace
