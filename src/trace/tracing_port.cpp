// A serial port that traces every call on it, then passes it to the port beneath.
#include <utility>

#include "trace/activity.h"
#include "trace/event_line.h"
#include "trace/link_events.h"
#include "trace/tracing_platform.h"

namespace quno::trace {

namespace {

// A transfer that ended this long before its time-out with bytes still missing did not time
// out: the port returned early because the device has gone, or (a read with an interval
// time-out, once bytes had come) because the line went quiet.
constexpr uint64_t kEarlyEndMicros = 2000;

const char* outcome(int asked, int moved, uint64_t elapsedMicros, uint32_t totalMs,
                    uint32_t intervalMs) {
    if (moved >= asked) return "complete";
    if (moved > 0 && intervalMs > 0) return "short";
    if (elapsedMicros + kEarlyEndMicros < uint64_t{totalMs} * 1000) return "gone";
    return moved == 0 ? "timeout" : "short";
}

class TracingSerialPort final : public platform::SerialPort {
public:
    TracingSerialPort(std::unique_ptr<platform::SerialPort> port, std::shared_ptr<TraceSink> sink,
                      uint64_t number)
        : port_(std::move(port)), sink_(std::move(sink)), number_(number) {}

    ~TracingSerialPort() override {
        const uint64_t at = platform::monotonicMicros();
        port_.reset();
        sink_->emit(at, line("close").fields());
    }

    TracingSerialPort(const TracingSerialPort&) = delete;
    TracingSerialPort& operator=(const TracingSerialPort&) = delete;

    void setTimeouts(const platform::PortTimeouts& timeouts) override {
        timeouts_ = timeouts;
        port_->setTimeouts(timeouts);
        sink_->emit(platform::monotonicMicros(), line("timeouts")
                                                     .number("read_ms", timeouts.readTotalMs)
                                                     .number("write_ms", timeouts.writeTotalMs)
                                                     .number("interval_ms", timeouts.readIntervalMs)
                                                     .fields());
    }

    void setQueueSizes(uint32_t inputBytes, uint32_t outputBytes) override {
        port_->setQueueSizes(inputBytes, outputBytes);
        sink_->emit(platform::monotonicMicros(), line("queues")
                                                     .number("in_bytes", inputBytes)
                                                     .number("out_bytes", outputBytes)
                                                     .fields());
    }

    void purge() override {
        const uint64_t at = platform::monotonicMicros();
        port_->purge();
        sink_->emit(at, line("purge").fields());
    }

    void discardInput() override {
        const uint64_t at = platform::monotonicMicros();
        port_->discardInput();
        sink_->emit(at, line("discard_input").fields());
    }

    int write(const uint8_t* data, int length) override {
        const uint64_t at = platform::monotonicMicros();
        const int moved = port_->write(data, length);
        // The request as the host meant it, whole: what a replay expects to receive.
        transfer("write", at, length, moved, timeouts_.writeTotalMs, 0, data, length);
        return moved;
    }

    int read(uint8_t* buffer, int length) override {
        const uint64_t at = platform::monotonicMicros();
        const int moved = port_->read(buffer, length);
        transfer("read", at, length, moved, timeouts_.readTotalMs, timeouts_.readIntervalMs, buffer,
                 moved);
        return moved;
    }

    // An event of this port's, for the link's own events (trace/link_events.h).
    EventLine line(const char* event) const {
        EventLine fields;
        fields.text("event", event).number("port", number_);
        return fields;
    }
    void emitNow(const EventLine& fields) const {
        sink_->emit(platform::monotonicMicros(), fields.fields());
    }
    void emitAt(uint64_t at, const EventLine& fields) const { sink_->emit(at, fields.fields()); }

private:
    void transfer(const char* event, uint64_t at, int asked, int moved, uint32_t totalMs,
                  uint32_t intervalMs, const uint8_t* bytes, int shown) {
        const uint64_t elapsed = platform::monotonicMicros() - at;
        EventLine fields = line(event);
        fields.number("asked", asked)
            .number("moved", moved)
            .number("dur_us", elapsed)
            .text("outcome", outcome(asked, moved, elapsed, totalMs, intervalMs))
            .hex("hex", bytes, bytes && shown > 0 ? static_cast<std::size_t>(shown) : 0);
        sink_->emit(at, fields.fields());
    }

    std::unique_ptr<platform::SerialPort> port_;
    std::shared_ptr<TraceSink> sink_;
    const uint64_t number_;
    // A port opens with the default time-outs (the contract of openSerialPort).
    platform::PortTimeouts timeouts_{};
};

}  // namespace

std::unique_ptr<platform::SerialPort> tracedPort(std::unique_ptr<platform::SerialPort> port,
                                                 std::shared_ptr<TraceSink> sink,
                                                 uint64_t portNumber) {
    return std::make_unique<TracingSerialPort>(std::move(port), std::move(sink), portNumber);
}

}  // namespace quno::trace

namespace quno::trace {

namespace {

// The traced port beneath `port`, when it is one and its trace is still being written.
const TracingSerialPort* tracedOne(const platform::SerialPort& port) {
    if (!tracing()) return nullptr;
    return dynamic_cast<const TracingSerialPort*>(&port);
}

}  // namespace

void linkOutOfStep(const platform::SerialPort& port, int received, int expected) {
    if (const TracingSerialPort* traced = tracedOne(port)) {
        EventLine fields = traced->line("out_of_step");
        fields.number("received", received).number("expected", expected);
        traced->emitNow(fields);
    }
}

void linkResync(const platform::SerialPort& port, const ResyncRecord& record) {
    if (const TracingSerialPort* traced = tracedOne(port)) {
        EventLine fields = traced->line("resync");
        fields.text("outcome", record.outcome)
            .number("dur_us", platform::monotonicMicros() - record.startMicros)
            .number("discarded", static_cast<uint64_t>(record.discarded))
            .number("drained", static_cast<uint64_t>(record.drained))
            .hex("hex", record.shown, record.shown ? record.shownCount : 0);
        traced->emitAt(record.startMicros, fields);
    }
}

}  // namespace quno::trace
