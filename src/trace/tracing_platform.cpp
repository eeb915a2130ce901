#include "trace/tracing_platform.h"

#include <atomic>

#include "trace/activity.h"
#include "trace/event_line.h"

namespace quno::trace {

namespace {
std::atomic<uint64_t> gPortNumbers{0};
}  // namespace

bool TracingPlatform::listInterfaces(std::vector<platform::DeviceInterface>& out) {
    return platform::underlying().listInterfaces(out);
}

std::unique_ptr<platform::SerialPort> TracingPlatform::openSerialPort(const std::string& path) {
    std::shared_ptr<TraceSink> sink = currentSink();
    const uint64_t at = platform::monotonicMicros();
    std::unique_ptr<platform::SerialPort> port = platform::underlying().openSerialPort(path);
    if (!sink) return port;
    const uint64_t number = gPortNumbers.fetch_add(1) + 1;
    EventLine fields;
    fields.text("event", "open")
        .number("port", number)
        .text("path", path)
        .flag("ok", port != nullptr);
    sink->emit(at, fields.fields());
    if (!port) return port;
    return tracedPort(std::move(port), std::move(sink), number);
}

void TracingPlatform::sleepMs(uint32_t ms) {
    if (!tracing()) return platform::underlying().sleepMs(ms);
    const uint64_t at = platform::monotonicMicros();
    platform::underlying().sleepMs(ms);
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

bool TracingPlatform::startDeviceNotifications(platform::MessageSink sink) {
    return platform::underlying().startDeviceNotifications(
        [inner = std::move(sink)](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            if (tracing()) {
                if (std::shared_ptr<TraceSink> trace = currentSink()) {
                    EventLine fields;
                    fields.text("event", "device_change")
                        .number("message", message)
                        .number("wparam", uint64_t{wParam})
                        .number("lparam", int64_t{lParam});
                    trace->emit(platform::monotonicMicros(), fields.fields());
                }
            }
            inner(message, wParam, lParam);
        });
}

}  // namespace quno::trace
