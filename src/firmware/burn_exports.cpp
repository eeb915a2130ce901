// QUNOBurnBinFile: opens the instrument, picks the procedure and runs it.
#include <mutex>
#include <optional>

#include "connection/instrument_handle.h"
#include "core/abi_boundary.h"
#include "firmware/burn.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/burn_report.h"
#include "firmware/large_image_burn.h"
#include "link/discovery.h"
#include "link/identify.h"
#include "link/resync.h"
#include "quno_sdk.h"

namespace quno {

namespace {

constexpr int32_t kOpenAttempts = 5;

// One burn, from its first frame to its end. The gate keeps the monitor from searching or
// closing the port and keeps loads out; at the end the monitor is woken so that it sees the
// closed port and reconnects by itself. Made once apiLock is held, and gone before it is let
// go, so the monitor finds the gate open when it wakes.
class BurnSession {
public:
    BurnSession(Instrument& instrument, BurnReporter reporter)
        : gate_(instrument), reports_(instrument, std::move(reporter)) {}
    BurnSession(Instrument& instrument, BurnCallback callback)
        : gate_(instrument), reports_(instrument, callback) {}
    BurnSession(const BurnSession&) = delete;
    BurnSession& operator=(const BurnSession&) = delete;

private:
    struct GateHold {
        explicit GateHold(Instrument& instrument) : instrument_(instrument) {
            instrument_.burnGate.begin();
        }
        ~GateHold() {
            instrument_.burnGate.end();
            instrument_.deviceChangeEvent.signal();
        }
        Instrument& instrument_;
    };
    GateHold gate_;
    BurnCallbackScope reports_;
};

bool needsLargeImageProcedure(Instrument& instrument, const FirmwareImage& image) {
    const uint8_t version =
        instrument.deviceInfoBlock.get().bytes[DeviceInfoBlock::kFirmwareVersion1Offset];
    return quno::needsLargeImageProcedure(image.blockCount, version);
}

// The burn itself, under apiLock and the session.
int32_t burnHeldImage(Instrument& instrument, bool keepOpen) QUNO_REQUIRES(instrument.apiLock) {
    // The copy shares the buffer: the burn keeps the image it started with.
    const FirmwareImage image = instrument.heldImage.get();
    if (!image.buffer || image.blockCount <= 0) return finishBurn(instrument, QUNO_BURN_NO_IMAGE);

    // Connected, the burn works on the connected instrument; otherwise on the one an earlier
    // burn left in its boot loader, which no search finds (it does not identify), when it is
    // still there; otherwise it picks one as the search does. Either way it holds to that one
    // instrument until its end.
    const std::optional<Instrument::BootLoaderRecord> left = instrument.leftInBootLoader.get();
    bool openedLeft = false;
    if (!instrument.port.isOpen()) {
        openedLeft = left && openLeftBootLoader(instrument, left->identity);
        if (!openedLeft &&
            !openInstrument(instrument,
                            instrument.ownCandidates ? instrument.ownCandidates
                                                     : comNumberFilter(kAnyComNumber),
                            kOpenAttempts, nullptr))
            return finishBurn(instrument, QUNO_BURN_NO_INSTRUMENT);
    }
    const InstrumentIdentity target = instrument.identity.get();
    // Before "FWPS" the normal firmware runs: an answer still due from an exchange before the
    // burn is got out of the way as for any exchange, not read as identify's.
    if (readyToSendToFirmware(instrument) && identifyInstrument(instrument)) {
        instrument.leftInBootLoader.set(std::nullopt);
    } else if (openedLeft) {
        // Silent as a boot loader is: the burn goes on from "FWPS", steered by the block the
        // instrument had before the burn that left it there.
        instrument.deviceInfoBlock.set(left->infoBlock);
    } else {
        return finishBurn(instrument, QUNO_BURN_IDENTIFY_FAILED);
    }

    const int32_t outcome = needsLargeImageProcedure(instrument, image)
                                ? burnLargeImage(instrument, image, target)
                                : burnWithBootLoader(instrument, image, target);
    if (!keepOpen || outcome != QUNO_BURN_OK) instrument.closePort();
    return outcome;
}

}  // namespace

int32_t burnFirmware(Instrument& instrument, BurnReporter reporter, bool keepOpen) {
    // A host exchange that starts meanwhile waits for the burn to end.
    platform::Hold<platform::Lock> exchanges(instrument.apiLock);
    BurnSession session(instrument, std::move(reporter));
    return burnHeldImage(instrument, keepOpen);
}

int32_t burnFirmware(Instrument& instrument, BurnCallback callback) {
    platform::Hold<platform::Lock> exchanges(instrument.apiLock);
    BurnSession session(instrument, callback);
    return burnHeldImage(instrument, false);
}

}  // namespace quno

extern "C" {

// The burn of the default instrument through its handle, as QUNOInstrumentBurnBinFile burns an
// open one, with the old ends: its stdcall callback, the port closed at the end (the watch
// reconnects), and only the burn's own outcomes.
QUNO_API int32_t QUNO_CALL QUNOBurnBinFile(BurnCallback callback) {
    return quno::guardedCall<int32_t>(QUNO_BURN_NO_INSTRUMENT, [&] {
        return quno::asHandleCall<int32_t>(
            QUNODefaultInstrument(), QUNO_BURN_NO_INSTRUMENT,
            [&](quno::Instrument& on) { return quno::burnFirmware(on, callback); });
    });
}

}  // extern "C"
