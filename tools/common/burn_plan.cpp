#include "burn_plan.h"

#include "quno_sdk.h"

namespace quno::tool {

namespace {

constexpr uint32_t kBlock = QUNO_IMAGE_BLOCK_SIZE;
constexpr uint32_t kLowerPart = QUNO_LARGE_IMAGE_THRESHOLD;

}  // namespace

uint32_t upperPartAddress() { return QUNO_FLASH_REGION3_BASE; }

uint32_t upperPartRoom() { return QUNO_FLASH_REGION3_SIZE; }

BurnPlan planBurn(uint32_t size, uint8_t firmware1) {
    BurnPlan plan;
    // An old boot loader takes whole blocks only and leaves the tail unburned; a new one gets
    // the last part block filled up.
    const bool newBootLoader = firmware1 >= QUNO_NEW_BOOT_LOADER_FIRMWARE;
    const uint64_t blocks = newBootLoader ? (uint64_t{size} + kBlock - 1) / kBlock : size / kBlock;
    plan.blocks = static_cast<uint32_t>(blocks);
    const uint64_t sent = blocks * kBlock;
    plan.unburnedTail = size > sent ? static_cast<uint32_t>(size - sent) : 0;
    plan.largeImage = newBootLoader && sent > kLowerPart;
    plan.lowerBlocks = plan.largeImage ? kLowerPart / kBlock : plan.blocks;
    plan.upperBytes = plan.largeImage ? static_cast<uint32_t>(sent - kLowerPart) : 0;
    plan.upperFits = plan.upperBytes <= upperPartRoom();
    return plan;
}

const char* procedureName(const BurnPlan& plan) {
    return plan.largeImage ? "large-image" : "boot-loader";
}

}  // namespace quno::tool
