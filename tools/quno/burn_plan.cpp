/*
 * Works out, from an image's size and the instrument's firmware number, how many blocks a burn
 * sends, which tail stays unburned and how a large image splits into a lower and an upper part.
 */
#include "burn_plan.h"

#include "firmware/image_parser.h"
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
    // The blocks the load makes of the file; an old boot loader's leave a tail unburned.
    const ImageShape shape = imageShape(size, firmware1);
    plan.blocks = static_cast<uint32_t>(shape.blockCount);
    const uint64_t sent = uint64_t{plan.blocks} * kBlock;
    // Whole blocks can add up to more than the file; the test keeps the unsigned subtraction from
    // wrapping.
    plan.unburnedTail = size > sent ? static_cast<uint32_t>(size - sent) : 0;
    plan.largeImage = needsLargeImageProcedure(shape.blockCount, firmware1);
    plan.lowerBlocks =
        plan.largeImage ? static_cast<uint32_t>(kLowerPartSize / kBlock) : plan.blocks;
    plan.upperBytes = plan.largeImage ? static_cast<uint32_t>(sent - kLowerPartSize) : 0;
    // An image without an upper part has zero upper bytes and so fits.
    plan.upperFits = plan.upperBytes <= upperPartRoom();
    return plan;
}

const char* procedureName(const BurnPlan& plan) {
    return plan.largeImage ? "large-image" : "boot-loader";
}

}  // namespace quno::cli
