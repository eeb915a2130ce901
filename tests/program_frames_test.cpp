// The boot loader's frames and the information-block write-back.
#include <gtest/gtest.h>

#include <numeric>

#include "link/frames.h"

namespace quno::frames {
namespace {

// Block 3 starts at byte 3 * 32 = 96 = 0x60, which both headers carry in bytes 6 and 7; they
// differ only in byte 3, 'W' or 'R'. The write carries the 32 data bytes from byte 8 on, while the
// read back has zeros there.
TEST(ProgramFrame, WriteAndReadBackLayout) {
    uint8_t block[32];
    std::iota(std::begin(block), std::end(block), uint8_t{0x40});
    const ProgramFrame write = programWriteFrame(3, block);
    const ProgramFrame read = programReadFrame(3);

    const uint8_t head[8] = {'F', 'W', 'P', 'W', 0x00, 0xA0, 0x00, 0x60};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), write.begin()));
    EXPECT_TRUE(std::equal(std::begin(block), std::end(block), write.begin() + 8));

    const uint8_t readHead[8] = {'F', 'W', 'P', 'R', 0x00, 0xA0, 0x00, 0x60};
    EXPECT_TRUE(std::equal(std::begin(readHead), std::end(readHead), read.begin()));
    EXPECT_TRUE(std::all_of(read.begin() + 8, read.end(), [](uint8_t b) { return b == 0; }));
}

// The offset is block * 32 cut to its low 16 bits: block 1006 gives 32192 = 0x7DC0, and block 2048
// gives 65536, which leaves 0, the same bytes as block 0.
TEST(ProgramFrame, OffsetTravelsAsSixteenBitsBigEndianAndWrapsAfter2048Blocks) {
    const struct {
        uint32_t block;
        uint8_t high, low;
    } cases[] = {{0, 0x00, 0x00},    {1, 0x00, 0x20},    {8, 0x01, 0x00},    {1006, 0x7D, 0xC0},
                 {2047, 0xFF, 0xE0}, {2048, 0x00, 0x00}, {2049, 0x00, 0x20}, {32767, 0xFF, 0xE0}};
    for (const auto& c : cases) {
        const ProgramFrame frame = programReadFrame(c.block);
        EXPECT_EQ(frame[6], c.high) << c.block;
        EXPECT_EQ(frame[7], c.low) << c.block;
    }
}

TEST(ProgramFrame, ReadBackComparesOnlyTheBlockBytes) {
    uint8_t block[32];
    std::iota(std::begin(block), std::end(block), uint8_t{1});
    ProgramFrame reply = programWriteFrame(0, block);
    // Inverting all eight header bytes shows that none of them takes part in the comparison.
    for (std::size_t i = 0; i < 8; ++i) reply[i] ^= 0xFF;
    EXPECT_TRUE(programReplyMatches(reply, block));
    reply[8] ^= 0x01;
    EXPECT_FALSE(programReplyMatches(reply, block));
    // Byte 8 is restored first, so that byte 39, the last of the block, is the only difference
    // left.
    reply[8] ^= 0x01;
    reply[39] ^= 0x80;
    EXPECT_FALSE(programReplyMatches(reply, block));
}

TEST(InfoBlockWriteBack, MarksByteThreeAndCarriesTheImageVersion) {
    DeviceInfoBlock identified;
    // The values run from 100 to 163, so none equals 0xFF, 0x07 or 0x09 and a byte left unreplaced
    // cannot pass for a replaced one.
    for (std::size_t i = 0; i < 64; ++i) identified.bytes[i] = static_cast<uint8_t>(i + 100);
    const DeviceInfoBlock back = infoBlockWriteBack(identified, 0x07, 0x09);
    for (std::size_t i = 0; i < 64; ++i) {
        const uint8_t want = i == 3 ? 0xFF : i == 14 ? 0x07 : i == 15 ? 0x09 : identified.bytes[i];
        EXPECT_EQ(back.bytes[i], want) << i;
    }
}

}  // namespace
}  // namespace quno::frames
