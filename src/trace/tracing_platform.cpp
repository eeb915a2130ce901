/*
 * Forwards each call to the underlying platform and writes events to the current sink around the
 * ones worth tracing. An event's time is taken before the forwarded call but its line is queued
 * after it, so lines stand in order of completion, not of start. Pauses and device changes look
 * the sink up afresh for each event, whereas a traced port keeps the sink it was opened under
 * until it is destroyed.
 */
#include "trace/tracing_platform.h"

#include <atomic>

#include "trace/activity.h"
#include "trace/event_line.h"

namespace quno::trace {

namespace {

// Shared by all traces of the process and not reset when a new one starts. The first number given
// is 1, and a failed opening uses one up too.
std::atomic<uint64_t> gPortNumbers{0};

// A trace records a device change in the numbers of the system's device-change broadcast
// (the message, its event code in "wparam", "lparam" 0), whichever system it ran on, so that
// every trace reads alike: an arrival, a removal, or "device nodes changed" for any other.
constexpr uint32_t kDeviceChangeMessage = 0x0219;

uint64_t eventCodeOf(platform::DeviceChange change) {
    switch (change) {
        case platform::DeviceChange::Arrived: return 0x8000;
        case platform::DeviceChange::Left: return 0x8004;
        case platform::DeviceChange::Other: break;
    }
    // Reached for Other and for a value outside the enumerators, so each path returns a code.
    return 0x0007;
}

void recordDeviceChange(platform::DeviceChange change) {
    if (!tracing()) return;
    // The trace may end between the check above and this call, so the sink still needs its own
    // null test.
    std::shared_ptr<TraceSink> trace = currentSink();
    if (!trace) return;
    EventLine fields;
    fields.text("event", "device_change")
        .number("message", kDeviceChangeMessage)
        .number("wparam", eventCodeOf(change))
        .number("lparam", int64_t{0});
    trace->emit(platform::monotonicMicros(), fields.fields());
}

}  // namespace

bool TracingPlatform::listInterfaces(std::vector<platform::DeviceInterface>& out) {
    return platform::underlying().listInterfaces(out);
}

platform::InterfaceLookup TracingPlatform::describeInterface(const std::string& openPath,
                                                             platform::DeviceInterface& out) {
    return platform::underlying().describeInterface(openPath, out);
}

platform::PortOpening TracingPlatform::openPort(const std::string& path) {
    // Taken before the opening: a trace that starts while the port is being opened does not cover
    // this port.
    std::shared_ptr<TraceSink> sink = currentSink();
    const uint64_t at = platform::monotonicMicros();
    platform::PortOpening opening = platform::underlying().openPort(path);
    if (!sink) return opening;
    const uint64_t number = gPortNumbers.fetch_add(1) + 1;
    EventLine fields;
    fields.text("event", "open")
        .number("port", number)
        .text("path", path)
        .flag("ok", opening.port != nullptr);
    sink->emit(at, fields.fields());
    // Wrapping comes after the open event is queued, so that event precedes the port's others; it
    // also gives the sink away, so nothing may use it afterwards.
    if (opening.port) opening.port = tracedPort(std::move(opening.port), std::move(sink), number);
    return opening;
}

platform::PortClaimState TracingPlatform::portClaim(const std::string& path) {
    return platform::underlying().portClaim(path);
}

void TracingPlatform::sleepMs(uint32_t ms) {
    if (!tracing()) return platform::underlying().sleepMs(ms);
    const uint64_t at = platform::monotonicMicros();
    platform::underlying().sleepMs(ms);
    // Looked up after the sleep, so a pause during which the trace ended leaves no event.
    if (std::shared_ptr<TraceSink> sink = currentSink()) {
        EventLine fields;
        fields.text("event", "pause")
            .number("ms", ms)
            .number("dur_us", platform::monotonicMicros() - at);
        sink->emit(at, fields.fields());
    }
}

bool TracingPlatform::pauseUnlessWoken(uint32_t ms, platform::Event& wake,
                                       const std::function<bool()>& onWake) {
    if (!tracing()) return platform::underlying().pauseUnlessWoken(ms, wake, onWake);
    const uint64_t at = platform::monotonicMicros();
    const bool woken = platform::underlying().pauseUnlessWoken(ms, wake, onWake);
    if (std::shared_ptr<TraceSink> sink = currentSink()) {
        EventLine fields;
        fields.text("event", "pause")
            .number("ms", ms)
            .number("dur_us", platform::monotonicMicros() - at)
            .flag("woken", woken);
        sink->emit(at, fields.fields());
    }
    return woken;
}

uint64_t TracingPlatform::clockMicros() { return platform::underlying().clockMicros(); }

bool TracingPlatform::startDeviceNotifications(platform::DeviceChangeSink sink) {
    return platform::underlying().startDeviceNotifications(
        [inner = std::move(sink)](platform::DeviceChange change) {
            // Recorded before the host's handler runs, so the change precedes whatever the handler
            // causes. The wrapper is installed even with no trace running, which lets a later
            // trace see changes.
            recordDeviceChange(change);
            inner(change);
        });
}

}  // namespace quno::trace
