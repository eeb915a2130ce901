#include "link/identify.h"

#include "core/library_state.h"
#include "link/exchange.h"
#include "link/frame_kinds.h"
#include "link/frames.h"
#include "quno_sdk.h"

namespace quno {

namespace {

// The public header names the request and the signature too, for hosts that identify the
// instrument through the raw commands; both must be these.
constexpr frames::IdentifyRequest kPublicRequest = QUNO_IDENTIFY_REQUEST_BYTES;
constexpr char kPublicSignature[] = QUNO_INFO_SIGNATURE;

constexpr bool publicConstantsAgree() {
    for (std::size_t i = 0; i < kPublicRequest.size(); ++i)
        if (kPublicRequest[i] != frames::identifyRequest()[i]) return false;
    for (std::size_t i = 0; i < frames::kInstrumentSignature.size(); ++i)
        if (static_cast<uint8_t>(kPublicSignature[i]) != frames::kInstrumentSignature[i])
            return false;
    return kPublicRequest.size() == QUNO_IDENTIFY_REQUEST_SIZE &&
           sizeof kPublicSignature - 1 == QUNO_INFO_SIGNATURE_SIZE;
}
static_assert(publicConstantsAgree());

}  // namespace

bool identifyOn(Instrument& instrument, platform::SerialPort& port) {
    const frames::IdentifyRequest request = frames::identifyRequest();
    // The answer lands in a cleared block, so a short one is kept followed by zeros.
    DeviceInfoBlock answer;
    const ExchangeResult result =
        exchange(Link{port, &instrument}, request.data(), static_cast<int>(request.size()),
                 wholeAnswer(answer.bytes.data(), static_cast<int>(answer.bytes.size())),
                 frames::frameKind(frames::KindId::Identify).answerMs);
    // Sent nothing: the link could not be brought back in step, or the request did not go out.
    if (result.status == ExchangeStatus::NotSent || result.status == ExchangeStatus::OutOfStep)
        return false;
    // An answer without the signature is not the instrument's block (a late answer to another
    // request, another device, nothing at all): the block held before stays, since loads and
    // burns are steered by it.
    if (!frames::hasInstrumentSignature(answer)) return false;
    instrument.deviceInfoBlock.set(answer);
    return result.answered();
}

bool identifyInstrument(Instrument& instrument) {
    const PortSlot::PortRef port = instrument.port.acquire();
    if (!port) return false;
    return identifyOn(instrument, *port);
}

}  // namespace quno
