// The measurement readout: one 0x14 request, a 27- to 64-byte MeasurementReply read at the
// instrument's pace and decoded on the caller's buffer after the lock is released.
#include <mutex>
#include <utility>

#include "commands/commands.h"
#include "commands/result_code.h"
#include "core/library_state.h"
#include "link/exchange.h"
#include "link/frames.h"
#include "link/port_timeouts.h"
#include "quno_sdk.h"

namespace quno {
namespace {

// An answer of up to 64 bytes travels in one USB packet: once its first bytes are in and
// the line has been quiet this long, it is complete. An answer that never starts still has
// the normal 100 ms.
constexpr uint32_t kReadoutQuietMs = 4;
constexpr platform::PortTimeouts kReadoutTimeouts{kNormalAnswerMs, kNormalTimeouts.writeTotalMs,
                                                  kReadoutQuietMs};

// The readout exchange under apiLock; the count of reply bytes read (0 when none, or when the
// reply came short of 27 bytes or no port is open).
int32_t exchangeReadout(Instrument& instrument, frames::MeasurementReplyBuffer& reply) {
    platform::Hold<platform::Lock> lock(instrument.apiLock);
    PortSlot::PortRef port = instrument.port.acquire();
    if (!port) return 0;
    platform::SerialPort& held = *port;
    const PortTimeoutsScope atItsPace(std::move(port), kReadoutTimeouts);
    const uint8_t request = frames::kReadoutRequest;
    const AnswerBuffer answer{reply.data(), static_cast<int>(reply.size()),
                              static_cast<int>(frames::kMeasurementReplyMinSize)};
    const ExchangeResult result =
        exchange(Link{held, &instrument}, &request, 1, answer, kNormalAnswerMs);
    return result.answered() ? result.received : 0;
}

}  // namespace

int32_t readValue(Instrument& instrument, int32_t* status1, int32_t* status2, int32_t* status3,
                  int32_t* status4, int32_t* status5, double* value) {
    frames::MeasurementReplyBuffer reply{};
    const int32_t received = exchangeReadout(instrument, reply);
    const std::optional<frames::Measurement> measurement =
        frames::decodeMeasurementReply(reply, received);
    if (!measurement) return QUNO_RESULT_SHORT;
    int32_t* const outputs[] = {status1, status2, status3, status4, status5};
    for (std::size_t i = 0; i < measurement->status.size(); ++i)
        if (outputs[i] != nullptr) *outputs[i] = measurement->status[i];
    if (value != nullptr) *value = measurement->value;
    return QUNO_RESULT_OK;
}

}  // namespace quno
