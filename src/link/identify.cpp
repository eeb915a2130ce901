#include "link/identify.h"

#include "core/library_state.h"
#include "link/exchange.h"
#include "link/frames.h"
#include "link/port_timeouts.h"

namespace quno {

bool identifyOn(platform::SerialPort& port) { return identifyOn(defaultInstrument(), port); }

bool identifyOn(Instrument& instrument, platform::SerialPort& port) {
    const frames::IdentifyRequest request = frames::identifyRequest();
    // The answer lands in a cleared block, so a short one is kept followed by zeros.
    DeviceInfoBlock answer;
    const ExchangeResult result = exchange(
        port, request.data(), static_cast<int>(request.size()),
        wholeAnswer(answer.bytes.data(), static_cast<int>(answer.bytes.size())), kNormalAnswerMs);
    // Sent nothing: the link could not be brought back in step, or the request did not go out.
    if (result.status == ExchangeStatus::NotSent || result.status == ExchangeStatus::OutOfStep)
        return false;
    instrument.deviceInfoBlock.set(answer);
    if (!result.answered()) return false;
    return frames::hasInstrumentSignature(answer);
}

// For callers that own the default instrument's port.
bool identifyInstrument() QUNO_NO_THREAD_SAFETY_ANALYSIS {
    return identifyInstrument(defaultInstrument());
}

bool identifyInstrument(Instrument& instrument) {
    const PortSlot::PortRef port = instrument.port.acquire();
    if (!port) return false;
    return identifyOn(instrument, *port);
}

}  // namespace quno
