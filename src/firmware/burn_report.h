// What a burn tells the host: stages and codes through the BurnCallback, and the two adapters
// that turn the block protocol's byte progress into burn stages.
#pragma once

#include <cstdint>

#include "quno_sdk.h"

namespace quno {

enum BurnStage : int32_t {
    kStagePreparing = 0,  // erasing the flash span of a large image's upper part
    kStageWriting = 1,
    kStageVerifying = 2,
    kStageVerified = 3,   // all data compared equal, the restart follows
    kStageRestarted = 4,  // restart sent, waited; reopening
    kStageFinal = 5,      // the outcome: 0 or a BurnResult
};

// Outcomes of a burn, reported as (kStageFinal, code) and returned by QUNOBurnBinFile.
enum BurnResult : int32_t {
    kBurnSucceeded = 0,
    kBurnNoImage = -1,            // nothing loaded, or the last load failed
    kBurnIdentifyFailed = -2,     // identify after opening failed; the port stays open
    kBurnNoInstrument = -3,       // none opened within 5 attempts
    kBurnStartFailed = -4,        // "FWPS" not sent whole, or no answer within the bound
    kBurnWriteNotSent = -5,       // a write frame not sent whole, port closed, or the upper
                                  // part's erase or write failed
    kBurnWriteNotAnswered = -6,   // a write frame's 40-byte answer short
    kBurnReadBackNotSent = -7,    // a read-back request not sent whole, or port closed
    kBurnReadBackNotAnswered = -8,  // a read-back answer short
    kBurnMismatch = -9,           // data read back differs from the image
    kBurnRestartNotSent = -10,    // "FWPU" not sent whole, or port closed
    kBurnNotBack = -11,           // not reopened within 15 attempts after the restart
    kBurnInfoNotSent = -12,       // information block not written whole
    kBurnInfoNotAnswered = -13,   // its 64-byte answer short
};

// Calls the burn's callback, if one is set, with (stage, value).
void reportBurn(int32_t stage, int32_t value);

// Reports (kStageFinal, code) and returns code: every end of a burn goes through here.
int32_t finishBurn(int32_t code);

// The progress adapters that the large-image burn installs as progressCallback:
// erase (0, 3 + 7·done/total), write (1, 30 + 20·done/total).
void QUNO_CALL reportEraseProgress(uint32_t done, uint32_t total);
void QUNO_CALL reportWriteProgress(uint32_t done, uint32_t total);

}  // namespace quno
