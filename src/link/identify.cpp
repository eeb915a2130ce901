#include "link/identify.h"

#include "core/library_state.h"
#include "link/frames.h"
#include "link/transfer.h"

namespace quno {

namespace {
constexpr uint32_t kIdentifyWaitMs = 300;
}

int identifyInstrument() {
    const frames::IdentifyRequest request = frames::identifyRequest();
    const int sent = portWrite(request.data(), static_cast<int>(request.size()));
    if (sent != static_cast<int>(request.size())) return 0;

    // The answer lands in a cleared block, so a short one is kept followed by zeros.
    DeviceInfoBlock answer;
    const int received =
        portRead(answer.bytes.data(), static_cast<int>(answer.bytes.size()), kIdentifyWaitMs);
    state().deviceInfoBlock.set(answer);
    if (received != static_cast<int>(DeviceInfoBlock::kSize)) return 0;
    return frames::hasInstrumentSignature(answer) ? 1 : 0;
}

}  // namespace quno
