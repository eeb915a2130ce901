#include "instrument_identity.h"

#include <cstring>

#include "quno_sdk.h"

namespace quno::serve {

std::optional<FirmwareVersion> askFirmwareVersion(const ConnectionWatch& watch) {
    static constexpr uint8_t kIdentify[] = {0x12, 0x55, 0xAA, 0x00, 0x00};
    uint8_t answer[64] = {};
    int32_t length = sizeof answer;
    const ConnectionWatch::Use use = watch.use();
    const int32_t result = use.instrument() != nullptr
                               ? QUNOInstrumentSendCommandEx(use.instrument(), kIdentify,
                                                             sizeof kIdentify, answer, &length)
                               : QUNOSendCommandEx(kIdentify, sizeof kIdentify, answer, &length);
    if (result != QUNO_RESULT_OK) return std::nullopt;
    if (std::memcmp(answer + 5, "ZKQ", 3) != 0) return std::nullopt;
    return FirmwareVersion{answer[14], answer[15]};
}

}  // namespace quno::serve
