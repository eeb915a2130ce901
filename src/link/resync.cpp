#include "link/resync.h"

#include <algorithm>
#include <array>

#include "core/instrument.h"
#include "link/block_finder.h"
#include "link/exchange.h"
#include "link/frames.h"
#include "link/port_timeouts.h"
#include "trace/link_events.h"

namespace quno {

namespace {

// A read that ends this long before its time-out with nothing in did not time out: the port
// has gone.
constexpr uint64_t kEarlyEndMicros = 2000;

uint64_t microsAfter(uint64_t from, uint32_t ms) { return from + uint64_t{ms} * 1000; }

// Puts the time-outs of the operation in progress back on the port, on every path.
class NormalTimeoutsMeanwhile {
public:
    explicit NormalTimeoutsMeanwhile(platform::SerialPort& port) : port_(port) {
        port_.setTimeouts(kNormalTimeouts);
    }
    ~NormalTimeoutsMeanwhile() { port_.setTimeouts(timeoutsInForce()); }
    NormalTimeoutsMeanwhile(const NormalTimeoutsMeanwhile&) = delete;
    NormalTimeoutsMeanwhile& operator=(const NormalTimeoutsMeanwhile&) = delete;

private:
    platform::SerialPort& port_;
};

// Reads on until the held block has come, for up to kResyncAnswerTimes answer times from
// `start`. False without it (or when the port has gone).
bool awaitHeldBlock(platform::SerialPort& port, BlockFinder& finder, uint64_t start,
                    uint32_t answerMs) {
    const uint64_t deadline = microsAfter(start, kResyncAnswerTimes * answerMs);
    std::array<uint8_t, DeviceInfoBlock::kSize> chunk;
    for (;;) {
        const uint64_t readStart = platform::monotonicMicros();
        const int n = port.read(chunk.data(), finder.wanted());
        const uint64_t now = platform::monotonicMicros();
        if (n > 0 && finder.take(chunk.data(), n)) return true;
        if (n <= 0 && now - readStart + kEarlyEndMicros < uint64_t{kNormalAnswerMs} * 1000)
            return false;
        if (now >= deadline) return false;
    }
}

// Reads on until a read stays empty for the answer time: the answers to the identify requests
// of earlier resyncs that gave up come right after the one found. False when bytes keep
// coming for kResyncQuietLimitAnswerTimes answer times.
bool awaitQuiet(platform::SerialPort& port, BlockFinder& finder) {
    const uint64_t limit =
        microsAfter(platform::monotonicMicros(), kResyncQuietLimitAnswerTimes * kNormalAnswerMs);
    uint8_t discarded[64];
    for (;;) {
        const int n = port.read(discarded, static_cast<int>(sizeof discarded));
        if (n <= 0) return true;
        finder.drained(n);
        if (platform::monotonicMicros() >= limit) return false;
    }
}

ResyncOutcome run(platform::SerialPort& port, BlockFinder& finder, uint64_t start,
                  uint32_t answerMs) {
    const NormalTimeoutsMeanwhile normal(port);
    const frames::IdentifyRequest request = frames::identifyRequest();
    port.discardInput();
    if (port.write(request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size()))
        return ResyncOutcome::NotSent;
    if (!awaitHeldBlock(port, finder, start, answerMs)) {
        finder.giveUp();
        return ResyncOutcome::NoAnswer;
    }
    return awaitQuiet(port, finder) ? ResyncOutcome::InStep : ResyncOutcome::NotQuiet;
}

}  // namespace

const char* resyncOutcomeName(ResyncOutcome outcome) {
    switch (outcome) {
        case ResyncOutcome::InStep: return "in_step";
        case ResyncOutcome::NotSent: return "not_sent";
        case ResyncOutcome::NoAnswer: return "no_answer";
        case ResyncOutcome::NotQuiet: return "not_quiet";
    }
    return "?";
}

ResyncOutcome resync(platform::SerialPort& port, const LinkStep& step) {
    trace::ResyncRecord record;
    record.startMicros = platform::monotonicMicros();
    BlockFinder finder(step.reference);
    const ResyncOutcome outcome =
        run(port, finder, record.startMicros, std::max(kNormalAnswerMs, step.answerMs));
    record.outcome = resyncOutcomeName(outcome);
    finder.fill(record);
    trace::linkResync(port, record);
    return outcome;
}

namespace {

enum class Listener { AsTheBurnLeavesIt, NormalFirmware };

bool readyToSendOn(Instrument& instrument, platform::SerialPort& port, Listener listener) {
    const std::optional<LinkStep> step = instrument.port.linkStep(port);
    if (!step || !step->outOfStep) return true;
    // The boot loader has no identify: the drain after the failure did what can be done.
    if (listener == Listener::AsTheBurnLeavesIt && instrument.burnGate.isRunning()) return true;
    if (resync(port, *step) != ResyncOutcome::InStep) return false;
    instrument.port.setLinkStep(port, LinkStep{});
    return true;
}

}  // namespace

bool readyToSend(const Link& link) {
    return link.instrument == nullptr ||
           readyToSendOn(*link.instrument, link.port, Listener::AsTheBurnLeavesIt);
}

bool readyToSend(Instrument& instrument) {
    const PortSlot::PortRef port = instrument.port.acquire();
    return !port || readyToSendOn(instrument, *port, Listener::AsTheBurnLeavesIt);
}

bool readyToSendToFirmware(Instrument& instrument) {
    const PortSlot::PortRef port = instrument.port.acquire();
    return !port || readyToSendOn(instrument, *port, Listener::NormalFirmware);
}

bool putOutOfStep(const Link& link, int received, int expected, uint32_t answerMs) {
    Instrument* owner = link.instrument;
    if (owner == nullptr) return false;
    platform::SerialPort& port = link.port;
    std::optional<LinkStep> step = owner->port.linkStep(port);
    if (!step) return false;
    trace::linkOutOfStep(port, received, expected);
    if (!step->outOfStep) {
        step->outOfStep = true;
        step->reference = owner->deviceInfoBlock.get();
    }
    step->answerMs = std::max(step->answerMs, answerMs);
    owner->port.setLinkStep(port, *step);
    return !owner->burnGate.isRunning();
}

}  // namespace quno
