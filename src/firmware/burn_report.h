// What a burn tells the host: stages and codes through the BurnCallback, and the two adapters
// that turn the block protocol's byte progress into burn stages.
#pragma once

#include <cstdint>

#include "quno_sdk.h"

namespace quno {

// Calls the burn's callback, if one is set, with (stage, value).
void reportBurn(int32_t stage, int32_t value);

// Reports (QUNO_STAGE_OUTCOME, code) and returns code: every end of a burn goes through here.
int32_t finishBurn(int32_t code);

// The progress adapters that the large-image burn installs as progressCallback:
// erase (0, 3 + 7·done/total), write (1, 30 + 20·done/total).
void QUNO_CALL reportEraseProgress(uint32_t done, uint32_t total);
void QUNO_CALL reportWriteProgress(uint32_t done, uint32_t total);

}  // namespace quno
