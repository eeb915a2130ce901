// What a burn tells the host: stages and codes through the BurnCallback, and the two adapters
// that turn the block protocol's byte progress into burn stages.
#pragma once

#include <cstdint>

#include "quno_sdk.h"

namespace quno {

// Where the large-image burn's values lie: each step reports base + span·done/total within
// its stage, in the order listed.
struct BurnValueSpan {
    int32_t base;
    int32_t span;
};
namespace large_image_values {
constexpr BurnValueSpan kErase{3, 7};         // preparing: the serial flash's upper part erased
constexpr BurnValueSpan kLowerWrite{10, 20};  // writing: the boot loader's blocks
constexpr BurnValueSpan kUpperWrite{30, 20};  // writing: the upper part into the serial flash
constexpr BurnValueSpan kLowerVerify{50, 25}; // verifying: the boot loader's blocks read back
constexpr BurnValueSpan kUpperVerify{75, 24}; // verifying: the upper part read back
}  // namespace large_image_values

// Calls the burn's callback, if one is set, with (stage, value).
void reportBurn(int32_t stage, int32_t value);

// Reports (QUNO_STAGE_OUTCOME, code) and returns code: every end of a burn goes through here.
int32_t finishBurn(int32_t code);

// The progress adapters that the large-image burn installs as progressCallback:
// erase (preparing, kErase), write (writing, kUpperWrite).
void QUNO_CALL reportEraseProgress(uint32_t done, uint32_t total);
void QUNO_CALL reportWriteProgress(uint32_t done, uint32_t total);

}  // namespace quno
