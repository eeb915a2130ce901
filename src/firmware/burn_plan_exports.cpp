// QUNOInstrumentGetBurnPlan: what a burn of the loaded image does, by the burn's own rules.
#include <cstring>

#include "connection/instrument_handle.h"
#include "core/abi_boundary.h"
#include "firmware/large_image_burn.h"
#include "memory/block_protocol.h"
#include "quno_sdk.h"

namespace quno {

namespace {

QUNOStatus planBurn(Instrument& instrument, QUNOBurnPlan& plan) {
    const FirmwareImage image = instrument.heldImage.get();
    if (!image.buffer || image.blockCount <= 0) return QUNO_BURN_NO_IMAGE;
    const uint8_t firmware1 =
        instrument.deviceInfoBlock.get().bytes[DeviceInfoBlock::kFirmwareVersion1Offset];

    const uint32_t size = plan.size;
    std::memset(static_cast<void*>(&plan), 0, size);
    plan.size = size;
    const auto blocks = static_cast<uint32_t>(image.blockCount);
    const uint64_t sent = uint64_t{blocks} * kImageBlockSize;
    plan.blocks = blocks;
    plan.unburnedTail =
        image.buffer->size() > sent ? static_cast<uint32_t>(image.buffer->size() - sent) : 0;
    plan.version1 = image.version1;
    plan.version2 = image.version2;
    // Qualified: a file beside this one in a unity build has a helper of the same name.
    if (!quno::needsLargeImageProcedure(image.blockCount, firmware1)) {
        plan.procedure = QUNO_PROCEDURE_BOOT_LOADER;
        plan.bootLoaderBlocks = blocks;
        return QUNO_STATUS_OK;
    }
    plan.procedure = QUNO_PROCEDURE_LARGE_IMAGE;
    plan.bootLoaderBlocks = kLowerPartSize / kImageBlockSize;
    plan.flashAddress = kUpperPartFlashAddress;
    plan.flashBytes = static_cast<uint32_t>(sent - kLowerPartSize);
    // The erase of the upper part covers it in whole 4 KiB units at least (eraseBlocks).
    plan.flashErased = static_cast<uint32_t>(roundUp(plan.flashBytes, frames::kEraseUnit4K.bytes));
    return QUNO_STATUS_OK;
}

}  // namespace

}  // namespace quno

extern "C" QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentGetBurnPlan(QUNOInstrument* instrument,
                                                                   QUNOBurnPlan* plan) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_INVALID_ARGUMENT, [&]() -> QUNOStatus {
        if (instrument == nullptr || plan == nullptr || plan->size < sizeof(QUNOBurnPlan))
            return QUNO_STATUS_INVALID_ARGUMENT;
        return quno::planBurn(instrument->instrument, *plan);
    });
}
