#include "identity.h"

#include "exit_codes.h"
#include "quno_sdk.h"

namespace quno::cli {

namespace {

// The instrument's identify command and the layout of its 64-byte answer.
constexpr uint8_t kIdentifyCommand[] = {0x12, 0x55, 0xAA, 0x00, 0x00};
constexpr int32_t kInfoBlockSize = 64;
constexpr std::size_t kSignatureOffset = 5;
constexpr std::size_t kFirmware1Offset = 14;
constexpr std::size_t kFirmware2Offset = 15;
constexpr char kInstrumentSignature[] = "ZKQ";

}  // namespace

Identity askIdentity(QUNOInstrument* instrument) {
    Identity identity;
    identity.infoBlock.assign(kInfoBlockSize, 0);
    int32_t length = kInfoBlockSize;
    const int32_t result = QUNOInstrumentSendCommandEx(
        instrument, kIdentifyCommand, sizeof kIdentifyCommand, identity.infoBlock.data(), &length);
    if (result == 1) throw CommandError(ExitCode::ExchangeFailed, "the instrument was lost");
    if (result != 0)
        throw CommandError(ExitCode::ExchangeFailed, "the instrument answered identify with " +
                                                         std::to_string(length) + " of 64 bytes");
    identity.signature.assign(identity.infoBlock.begin() + kSignatureOffset,
                              identity.infoBlock.begin() + kSignatureOffset + 3);
    if (identity.signature != kInstrumentSignature)
        throw CommandError(ExitCode::ExchangeFailed,
                           "the instrument's answer to identify lacks its signature");
    identity.firmware1 = identity.infoBlock[kFirmware1Offset];
    identity.firmware2 = identity.infoBlock[kFirmware2Offset];
    return identity;
}

}  // namespace quno::cli
