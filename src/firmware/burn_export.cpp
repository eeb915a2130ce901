// QUNOBurnBinFile: opens the instrument, picks the procedure and runs it.
#include <mutex>

#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "firmware/boot_loader_burn.h"
#include "firmware/burn_report.h"
#include "firmware/image_parser.h"  // kNewBootLoaderVersion
#include "firmware/large_image_burn.h"
#include "link/discovery.h"
#include "link/identify.h"
#include "quno_sdk.h"

namespace quno {

namespace {

constexpr int32_t kOpenAttempts = 5;
constexpr int32_t kAnyComNumber = -1;

// One burn, from its first frame to its end. It holds ApiLock throughout, so a host
// exchange that starts meanwhile waits for the burn to end, and no memory export can put its
// callback into progressCallback under the large-image procedure. The gate keeps the monitor
// from searching or closing the port and keeps loads out; at the end the monitor is woken so
// that it sees the closed port and reconnects by itself.
class BurnSession {
public:
    explicit BurnSession(BurnCallback callback) : exchanges_(state().apiLock) {
        state().burnGate.begin();
        state().burnCallback.store(callback);
    }
    ~BurnSession() {
        LibraryState& s = state();
        s.burnCallback.store(nullptr);
        s.burnGate.end();
        s.deviceChangeEvent.signal();
    }
    BurnSession(const BurnSession&) = delete;
    BurnSession& operator=(const BurnSession&) = delete;

private:
    std::lock_guard<platform::Lock> exchanges_;
};

// Byte 14 below 3: the old boot loader takes the whole image. From 3 on, images of more
// than 0x8000 bytes have their upper part go through the serial flash.
bool needsLargeImageProcedure(const FirmwareImage& image) {
    const uint8_t version =
        state().deviceInfoBlock.get().bytes[DeviceInfoBlock::kFirmwareVersion1Offset];
    return version >= kNewBootLoaderVersion &&
           uint64_t(uint32_t(image.blockCount)) * 32 > kLowerPartSize;
}

int32_t burnFirmware(BurnCallback callback) {
    BurnSession session(callback);
    LibraryState& s = state();
    // The copy shares the buffer: the burn keeps the image it started with.
    const FirmwareImage image = s.firmwareImage.get();
    if (!image.buffer || image.blockCount <= 0) return finishBurn(QUNO_BURN_NO_IMAGE);

    if (!openInstrument(kAnyComNumber, kOpenAttempts)) return finishBurn(QUNO_BURN_NO_INSTRUMENT);
    if (!identifyInstrument()) return finishBurn(QUNO_BURN_IDENTIFY_FAILED);

    const int32_t outcome =
        needsLargeImageProcedure(image) ? burnLargeImage(image) : burnWithBootLoader(image);
    s.port.close();
    s.progressCallback.store(nullptr);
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
