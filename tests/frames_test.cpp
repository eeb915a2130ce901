// The frames of settings, readout, block protocol and LCM, byte for byte, and their decoders.
#include <gtest/gtest.h>

#include <vector>

#include "link/frames.h"
#include "support/frame_bytes.h"

namespace quno::frames {
namespace {

// Byte 0 and byte 7 are zero and the six values lie between them, each cut to its low 8 bits:
// 0x1FF and -1 both give 0xFF, while 256 and -256 both give 0x00.
TEST(Frames, SettingsFramesTakeTheLowByteOfEachValue) {
    struct Case {
        SettingsFrame frame;
        Bytes expected;
    };
    const Case cases[] = {
        {settingsFrame(1, 2, 3, 4, kPlainSettingValue5, kPlainSettingValue6),
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x00}},
        {settingsFrame(1, 2, 3, 4, 5, 6), {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00}},
        {settingsFrame(0x1FF, -1, 256, 0x12345678, -256, 0x80),
         {0x00, 0xFF, 0xFF, 0x00, 0x78, 0x00, 0x80, 0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytesOf(c.frame), c.expected);
}

// A frame is 0x12, three letters for target and action, one parameter byte, then a 24-bit address
// with the high byte first. For reads and writes the parameter is the length minus one, so 24
// bytes give 0x17; for erases it is the unit's code.
TEST(Frames, BlockFrames) {
    const uint8_t data[32] = {0xA0, 0xA1, 0xA2};
    struct Case {
        const char* name;
        BlockFrame frame;
        Bytes expected;
    };
    const Case cases[] = {
        {"read 24 at 0x10000",
         blockReadFrame(kSerialFlash, 0x10000, 24),
         {0x12, 'Q', 'F', 'R', 0x17, 0x01, 0x00, 0x00}},
        {"read 1",
         blockReadFrame(kMemoryMap, 0x302000, 1),
         {0x12, 'L', 'M', 'R', 0x00, 0x30, 0x20, 0x00}},
        {"read held to 32",
         blockReadFrame(kSerialFlash, 0, 40),
         {0x12, 'Q', 'F', 'R', 0x1F, 0, 0, 0}},
        {"address 0x18000",
         blockReadFrame(kSerialFlash, 0x18000, 32),
         {0x12, 'Q', 'F', 'R', 0x1F, 0x01, 0x80, 0x00}},
        {"address 2^24 + 5 keeps its low 24 bits",
         blockReadFrame(kSerialFlash, 0x1000005, 32),
         {0x12, 'Q', 'F', 'R', 0x1F, 0x00, 0x00, 0x05}},
        {"write 1 is 9 bytes",
         blockWriteFrame(kSerialFlash, 0x20, data, 1),
         {0x12, 'Q', 'F', 'W', 0x00, 0x00, 0x00, 0x20, 0xA0}},
        {"write 3",
         blockWriteFrame(kMemoryMap, 0xABCDEF, data, 3),
         {0x12, 'L', 'M', 'W', 0x02, 0xAB, 0xCD, 0xEF, 0xA0, 0xA1, 0xA2}},
        {"erase 4 KiB",
         blockEraseFrame(kSerialFlash, 0x9000, kEraseUnit4K),
         {0x12, 'Q', 'F', 'E', 0x20, 0x00, 0x90, 0x00}},
        {"erase 32 KiB",
         blockEraseFrame(kMemoryMap, 0x10000, kEraseUnit32K),
         {0x12, 'L', 'M', 'E', 0x52, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytesOf(c.frame), c.expected) << c.name;

    // The length asked for is larger than the source array, so it must be held to 32 before the
    // copy, or the copy would read past the end of data.
    const BlockFrame full = blockWriteFrame(kSerialFlash, 0, data, 100);
    EXPECT_EQ(full.size, kBlockFrameMaxSize) << "a write piece never exceeds 32 data bytes";
    EXPECT_EQ(full.bytes[4], 31);
}

TEST(Frames, BlockReplyDataStartsAtByteEightAndStaysInsideThePiece) {
    BlockReply reply{};
    // Each reply byte holds its own index, so a copied value tells which position it came from.
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
    // Two bytes more than a piece can hold, prefilled with 0xEE, so that a copy running too far
    // shows up.
    uint8_t out[34];
    std::fill(std::begin(out), std::end(out), 0xEE);
    copyBlockReplyData(reply, out, 3);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{8, 9, 10, 0xEE}));
    copyBlockReplyData(reply, out, 200);  // held to 32
    // The last of 32 bytes comes from reply index 8 + 31 = 39.
    EXPECT_EQ(out[31], 39);
    EXPECT_EQ(out[32], 0xEE);
}

// The start and stop frames are 26 bytes long and differ only in byte 1.
TEST(Frames, LcmFramesAndCalibrationData) {
    Bytes start(26, 0x00), stop(26, 0x00);
    start[0] = stop[0] = 'M';
    start[1] = 0x01;
    EXPECT_EQ(bytesOf(lcmFrame(true)), start);
    EXPECT_EQ(bytesOf(lcmFrame(false)), stop);

    LcmReply reply{};
    // With 0x40 added to the index, the expected 0x42 and 0x59 place the calibration data at reply
    // bytes 2 to 25.
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0x40 + i);
    const LcmCalibrationData data = lcmCalibrationData(reply);
    EXPECT_EQ(data.front(), 0x42);
    EXPECT_EQ(data.back(), 0x59);
}

// The value is an unsigned 16-bit number, high byte first, scaled by the mode: 0x04D2 is 1234,
// read as 12.34 in modes 3 and 4 and as 1.234 in modes 0 and 5.
TEST(Frames, MeasurementReplyScalingAndRefusals) {
    struct Case {
        uint8_t first;
        uint8_t mode;
        uint8_t high, low;
        // The low value byte has index 26, so 27 received bytes are the fewest that can be
        // decoded; 26 or a negative count is refused.
        int32_t received;
        bool valid;
        double value;
    };
    const Case cases[] = {
        {0x14, 3, 0x04, 0xD2, 64, true, 12.34},   {0x14, 0, 0x04, 0xD2, 64, true, 1.234},
        {0x14, 4, 0x04, 0xD2, 64, true, 12.34},   {0x14, 5, 0x04, 0xD2, 64, true, 1.234},
        {0x14, 4, 0xFF, 0xFF, 64, true, 655.35},  {0x14, 1, 0xFF, 0xFF, 64, true, 65.535},
        {0x14, 3, 0x04, 0xD2, 27, true, 12.34},   {0x14, 3, 0x04, 0xD2, 26, false, 0},
        {0x15, 3, 0x04, 0xD2, 64, false, 0},      {0x14, 3, 0x04, 0xD2, -1, false, 0},
        {0x14, 3, 0x04, 0xD2, 1000, true, 12.34},
    };
    for (const Case& c : cases) {
        MeasurementReplyBuffer reply{};
        reply[0] = c.first;
        reply[1] = c.mode;
        // The status bytes start at reply byte 1, so reply bytes 1, 2 and 5 are expected as status
        // 0, 1 and 4.
        reply[2] = 0x80;
        reply[5] = 0xFF;
        reply[25] = c.high;
        reply[26] = c.low;
        const auto measurement = decodeMeasurementReply(reply, c.received);
        // This has to be an ASSERT, since the lines below dereference the optional.
        ASSERT_EQ(measurement.has_value(), c.valid) << "received " << c.received;
        if (!c.valid) continue;
        EXPECT_DOUBLE_EQ(measurement->value, c.value);
        EXPECT_EQ(measurement->status[0], c.mode);
        EXPECT_EQ(measurement->status[1], 0x80);
        EXPECT_EQ(measurement->status[4], 0xFF);
    }
}

}  // namespace
}  // namespace quno::frames
