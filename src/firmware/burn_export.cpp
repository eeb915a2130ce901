// QUNOBurnBinFile: opens the instrument, picks the procedure and runs it.
#include <mutex>

#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "firmware/held_image.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/burn_report.h"
#include "firmware/large_image_burn.h"
#include "link/discovery.h"
#include "link/identify.h"
#include "quno_sdk.h"

namespace quno {

namespace {

constexpr int32_t kOpenAttempts = 5;

// One burn, from its first frame to its end. It holds apiLock throughout, so a host
// exchange that starts meanwhile waits for the burn to end. The gate keeps the monitor
// from searching or closing the port and keeps loads out; at the end the monitor is woken so
// that it sees the closed port and reconnects by itself.
class BurnSession {
public:
    explicit BurnSession(BurnCallback callback)
        : exchanges_(state().apiLock), gate_(), reports_(callback) {}
    BurnSession(const BurnSession&) = delete;
    BurnSession& operator=(const BurnSession&) = delete;

private:
    // Begins the burn once apiLock is held; at its end, before apiLock is let go, ends it
    // and wakes the monitor, which then finds the gate open.
    struct GateHold {
        GateHold() { state().burnGate.begin(); }
        ~GateHold() {
            state().burnGate.end();
            state().deviceChangeEvent.signal();
        }
    };
    std::lock_guard<platform::Lock> exchanges_;
    GateHold gate_;
    BurnCallbackScope reports_;
};

bool needsLargeImageProcedure(const FirmwareImage& image) {
    const uint8_t version =
        state().deviceInfoBlock.get().bytes[DeviceInfoBlock::kFirmwareVersion1Offset];
    return quno::needsLargeImageProcedure(image.blockCount, version);
}

int32_t burnFirmware(BurnCallback callback) {
    BurnSession session(callback);
    LibraryState& s = state();
    // The copy shares the buffer: the burn keeps the image it started with.
    const FirmwareImage image = heldImage().get();
    if (!image.buffer || image.blockCount <= 0) return finishBurn(QUNO_BURN_NO_IMAGE);

    if (!openInstrument(kAnyComNumber, kOpenAttempts)) return finishBurn(QUNO_BURN_NO_INSTRUMENT);
    if (!identifyInstrument()) return finishBurn(QUNO_BURN_IDENTIFY_FAILED);

    const int32_t outcome =
        needsLargeImageProcedure(image) ? burnLargeImage(image) : burnWithBootLoader(image);
    s.port.close();
    return outcome;
}

}  // namespace

}  // namespace quno

extern "C" {

QUNO_API int32_t QUNO_CALL QUNOBurnBinFile(BurnCallback callback) {
    return quno::guardedCall<int32_t>(QUNO_BURN_NO_INSTRUMENT,
                                      [&] { return quno::burnFirmware(callback); });
}

}  // extern "C"
