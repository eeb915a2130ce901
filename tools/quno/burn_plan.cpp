#include "burn_plan.h"

#include "firmware/image_loader.h"
#include "firmware/large_image_burn.h"
#include "link/frames.h"
#include "memory/regions.h"

namespace quno::cli {

namespace {

constexpr uint32_t kBlock = frames::kProgramBlockSize;
constexpr int kUpperRegion = 3;

}  // namespace

uint32_t upperPartAddress() { return kUpperPartFlashAddress; }

uint32_t upperPartRoom() {
    const MemoryRegion& region = flashRegions[kUpperRegion];
    return region.base + region.capacity - kUpperPartFlashAddress;
}

BurnPlan planBurn(uint32_t size, uint8_t firmware1) {
    BurnPlan plan;
    // An old boot loader takes whole blocks only; a new one gets the last part block filled.
    if (firmware1 >= kNewBootLoaderVersion) {
        plan.blocks = static_cast<uint32_t>((uint64_t{size} + kBlock - 1) / kBlock);
    } else {
        plan.blocks = size / kBlock;
        plan.unburnedTail = size % kBlock;
    }
    const uint64_t sent = uint64_t{plan.blocks} * kBlock;
    plan.largeImage = firmware1 >= kNewBootLoaderVersion && sent > kLowerPartSize;
    plan.lowerBlocks = plan.largeImage ? static_cast<uint32_t>(kLowerPartSize / kBlock) : plan.blocks;
    plan.upperBytes = plan.largeImage ? static_cast<uint32_t>(sent - kLowerPartSize) : 0;
    plan.upperFits = plan.upperBytes <= upperPartRoom();
    return plan;
}

const char* procedureName(const BurnPlan& plan) { return plan.largeImage ? "large-image" : "boot-loader"; }

}  // namespace quno::cli
