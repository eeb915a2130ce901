// QUNOLoadBinFile: size rules by the instrument's firmware version byte 14, the identity
// record, and what each outcome leaves of the image held before.
#include <gtest/gtest.h>

#include "core/library_state.h"
#include "support/default_instrument.h"
#include "firmware/image_loader.h"
#include "quno_sdk.h"
#include "support/firmware_files.h"

namespace quno {
namespace {

// Replaces the whole kept block with a new one in which just the version byte is chosen, so a test
// picks the loader's size rule with no instrument plugged in. The block belongs to the library's
// shared state and outlasts the test.
void setInstrumentVersion(uint8_t version) {
    DeviceInfoBlock block;
    block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset] = version;
    state().deviceInfoBlock.set(block);
}

// A default FirmwareImage holds no buffer and counts no blocks, which is the state the tests below
// take as "nothing loaded".
void forgetImage() { heldImage().set(FirmwareImage{}); }

// The held image and the device block live in library-wide state, not in this fixture, so both are
// reset on each side of a test. Without that, a result would depend on which test ran before.
class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        forgetImage();
        setInstrumentVersion(0);
    }
    // Resetting here as well keeps a loaded image or a version byte from reaching tests of other
    // fixtures in the same process.
    void TearDown() override {
        forgetImage();
        setInstrumentVersion(0);
    }

    // Loads a good image of `size` bytes; returns its result.
    int32_t loadGood(std::size_t size, uint8_t v1 = 4, uint8_t v2 = 2) {
        // The path string lives until the end of the full expression, so the pointer from c_str()
        // stays valid throughout the call.
        return QUNOLoadBinFile(files.write(testing::makeImageBytes(size, v1, v2)).c_str(),
                               &version1, &version2);
    }

    testing::ImageFiles files;
    // A load yields version numbers from 0 to 255, so -100 can only mean that the output was not
    // written.
    int32_t version1 = -100;
    int32_t version2 = -100;
};

// On success the result is the file's size in bytes, while the block count is checked separately
// on the held image.
struct SizeCase {
    const char* name;
    std::size_t size;
    uint8_t instrumentVersion;
    int32_t expected;    // the result
    int32_t blockCount;  // held afterwards (0: none)
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LoaderSizes : public Loader, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LoaderSizes, CodeBlockCountAndFill) {
    const SizeCase& c = GetParam();
    // This has to come after SetUp, which sets the byte to 0, and before the load, which reads it.
    setInstrumentVersion(c.instrumentVersion);
    const std::vector<uint8_t> bytes = testing::makeImageBytes(c.size, 7, 9);
    const std::string path = files.write(bytes);

    EXPECT_EQ(QUNOLoadBinFile(path.c_str(), &version1, &version2), c.expected);

    const FirmwareImage held = heldImage().get();
    EXPECT_EQ(held.blockCount, c.blockCount);
    // SetUp left nothing held, so a refused size must leave the buffer null here; whether a
    // refusal keeps an earlier image is tested by LoaderAfterGoodLoad.
    if (c.expected < 0) {
        EXPECT_EQ(held.buffer, nullptr);
        EXPECT_EQ(version1, -100);  // untouched on failure
        return;
    }
    EXPECT_EQ(version1, 7);
    EXPECT_EQ(version2, 9);
    ASSERT_NE(held.buffer, nullptr);
    const std::vector<uint8_t>& buffer = *held.buffer;
    // The buffer holds the whole file and every counted block, 0xFF past the file's end.
    ASSERT_EQ(buffer.size(), std::max<std::size_t>(c.size, std::size_t(c.blockCount) * 32));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
    // For 32225 bytes and 1008 blocks the buffer is 32256 bytes long, so 31 fill bytes are
    // checked. With 1007 blocks, which cover 32224 bytes, the buffer ends with the file and the
    // loop does not run.
    for (std::size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xFF) << i;
}

// Sizes sit on both sides of each limit. The smallest, 32224, is exactly 1007 blocks of 32 bytes.
// The largest for version byte 3 is 32 KiB plus 1952 KiB, which is 0x1F0000 bytes or 0xF800
// blocks.
INSTANTIATE_TEST_SUITE_P(
    Table, LoaderSizes,
    ::testing::Values(
        SizeCase{"OneShortOfTheRecord_Old", 32223, 2, QUNO_LOAD_SIZE_OUT_OF_BOUNDS, 0},
        SizeCase{"OneShortOfTheRecord_New", 32223, 3, QUNO_LOAD_SIZE_OUT_OF_BOUNDS, 0},
        SizeCase{"JustTheRecord_Old", 32224, 0, 32224, 1007},
        SizeCase{"JustTheRecord_New", 32224, 3, 32224, 1007},
        // An old boot loader gets whole blocks only: the final byte is loaded, never burned.
        SizeCase{"TailDropped_Old", 32225, 2, 32225, 1007},
        SizeCase{"TailFilled_New", 32225, 3, 32225, 1008},
        SizeCase{"OneMiB_Old", 1048576, 0, 1048576, 32768},
        SizeCase{"OverOneMiB_Old", 1048577, 2, QUNO_LOAD_SIZE_OUT_OF_BOUNDS, 0},
        SizeCase{"OverOneMiB_New", 1048577, 3, 1048577, 32769},
        // From byte 14 at 3 on, the part past 32 KiB must fit flash region 3 (1952 KiB).
        SizeCase{"FillsRegion3_New", 0x1F0000, 3, 0x1F0000, 0xF800},
        SizeCase{"OnePastRegion3_New", 0x1F0001, 3, QUNO_LOAD_SIZE_OUT_OF_BOUNDS, 0},
        SizeCase{"NearlyTheWholeFlash_New", 2097142, 4, QUNO_LOAD_SIZE_OUT_OF_BOUNDS, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Both bytes have the top bit set: read as signed they would come out as -1 and -128 instead of
// 255 and 128.
TEST_F(Loader, VersionBytesAreZeroExtended) {
    EXPECT_EQ(loadGood(40000, 0xFF, 0x80), 40000);
    EXPECT_EQ(version1, 255);
    EXPECT_EQ(version2, 128);
    EXPECT_EQ(heldImage().get().version1, 0xFF);
}

// What a failed load leaves of a good image loaded before it.
struct FailureCase {
    const char* name;
    // A function rather than the bytes themselves, so each file's content is made when its test
    // runs and not when the table is registered.
    std::vector<uint8_t> (*file)();
    int32_t expected;
    bool keepsImage;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LoaderAfterGoodLoad : public Loader, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoaderAfterGoodLoad, KeepsOrDropsTheImageHeldBefore) {
    const FailureCase& c = GetParam();
    ASSERT_EQ(loadGood(40000, 5, 6), 40000);
    const FirmwareImage before = heldImage().get();

    // Fresh outputs are needed because the good load has already written 5 and 6 to the fixture's
    // own.
    int32_t v1 = -100, v2 = -100;
    EXPECT_EQ(QUNOLoadBinFile(files.write(c.file()).c_str(), &v1, &v2), c.expected);
    EXPECT_EQ(v1, -100);
    EXPECT_EQ(v2, -100);

    const FirmwareImage after = heldImage().get();
    if (c.keepsImage) {
        // This compares the pointers, so a new buffer with the same content would fail: the held
        // image must not be replaced at all.
        EXPECT_EQ(after.buffer, before.buffer);
        EXPECT_EQ(after.blockCount, before.blockCount);
    } else {
        EXPECT_EQ(after.buffer, nullptr);
        EXPECT_EQ(after.blockCount, 0);
    }
    // The version bytes of the last good load stay either way.
    EXPECT_EQ(after.version1, 5);
    EXPECT_EQ(after.version2, 6);
}

std::vector<uint8_t> tooSmall() { return testing::makeImageBytes(1000); }
// Only the fourth marker byte differs from a good image, so a comparison of the first three alone
// would wrongly accept this file.
std::vector<uint8_t> markerTopByteZero() {
    auto bytes = testing::makeImageBytes(40000);
    bytes[0x7DC3] = 0x00;  // 12 55 AA 00
    return bytes;
}
std::vector<uint8_t> markerFirstByteWrong() {
    auto bytes = testing::makeImageBytes(40000);
    bytes[0x7DC0] = 0x13;
    return bytes;
}
// The marker at 0x7DC0 stays intact, so the refusal can only come from the signature that follows
// it.
std::vector<uint8_t> signatureWrong() {
    auto bytes = testing::makeImageBytes(40000);
    bytes[0x7DC7] = 'R';
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoaderAfterGoodLoad,
    ::testing::Values(
        FailureCase{"SizeOutOfBounds", tooSmall, QUNO_LOAD_SIZE_OUT_OF_BOUNDS, true},
        FailureCase{"MarkerTopByteZero", markerTopByteZero, QUNO_LOAD_IDENTITY_MISMATCH, false},
        FailureCase{"MarkerFirstByte", markerFirstByteWrong, QUNO_LOAD_IDENTITY_MISMATCH, false},
        FailureCase{"Signature", signatureWrong, QUNO_LOAD_IDENTITY_MISMATCH, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loader, MissingFileIsMinusTwoAndKeepsTheImage) {
    ASSERT_GT(loadGood(40000), 0);
    const auto before = heldImage().get().buffer;
    EXPECT_EQ(QUNOLoadBinFile(files.missing().c_str(), &version1, &version2),
              QUNO_LOAD_NO_ATTRIBUTES);
    EXPECT_EQ(QUNOLoadBinFile("", &version1, &version2), QUNO_LOAD_NO_ATTRIBUTES);
    EXPECT_EQ(heldImage().get().buffer, before);
}

// A directory gets past the attribute check, so it is refused for its size and not with
// QUNO_LOAD_NO_ATTRIBUTES.
TEST_F(Loader, ADirectoryHasNoFileSize) {
    EXPECT_EQ(QUNOLoadBinFile(files.dir().c_str(), &version1, &version2),
              QUNO_LOAD_SIZE_OUT_OF_BOUNDS);
}

TEST_F(Loader, NullArgumentsAreRefusedWithNothingTouched) {
    ASSERT_GT(loadGood(40000), 0);
    const auto before = heldImage().get().buffer;
    // The file is a good image of another size, so the null pointer is the only ground for
    // refusal, and a load that went ahead would change the held buffer.
    const std::string path = files.write(testing::makeImageBytes(50000));
    int32_t v = -100;
    EXPECT_EQ(QUNOLoadBinFile(nullptr, &v, &v), QUNO_LOAD_NULL_ARGUMENT);
    EXPECT_EQ(QUNOLoadBinFile(path.c_str(), nullptr, &v), QUNO_LOAD_NULL_ARGUMENT);
    EXPECT_EQ(QUNOLoadBinFile(path.c_str(), &v, nullptr), QUNO_LOAD_NULL_ARGUMENT);
    EXPECT_EQ(v, -100);
    EXPECT_EQ(heldImage().get().buffer, before);
}

TEST_F(Loader, ALoadDuringABurnIsRefused) {
    ASSERT_GT(loadGood(40000), 0);
    const auto before = heldImage().get().buffer;
    // Opening the gate by hand stands in for a running burn. It is shared state, so it must be
    // closed again before the last load, which shows that the gate alone caused the refusals.
    state().burnGate.begin();
    EXPECT_EQ(loadGood(50000), QUNO_LOAD_BURN_RUNNING);
    // A load that would drop the image is refused too.
    EXPECT_EQ(QUNOLoadBinFile(files.write(signatureWrong()).c_str(), &version1, &version2),
              QUNO_LOAD_BURN_RUNNING);
    state().burnGate.end();
    EXPECT_EQ(heldImage().get().buffer, before);
    EXPECT_EQ(loadGood(50000), 50000);
}

// Sparse files: their attributes give the size without the bytes being there.
TEST_F(Loader, SizesBeyondTheResultAreOutOfBounds) {
    ASSERT_GT(loadGood(40000), 0);
    const auto before = heldImage().get().buffer;
    setInstrumentVersion(3);
    // Cut to 32 bits, the first size becomes 0x7DE0, or 32224, the smallest one accepted. The
    // second would turn negative as a signed 32-bit result.
    const uint64_t sizes[] = {
        0x100000000ull + 0x7DE0,  // its low 32 bits alone would be a valid size
        0x80000000ull,            // fits 32 bits, but not the 32-bit signed result
    };
    for (const uint64_t size : sizes) {
        const std::string path = files.write(testing::makeImageBytes(40000));
        std::error_code error;
        std::filesystem::resize_file(path, size, error);
        // Skipping leaves the test at once, so the checks after the loop do not run on a file
        // system that cannot make such files.
        if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
        EXPECT_EQ(QUNOLoadBinFile(path.c_str(), &version1, &version2), QUNO_LOAD_SIZE_OUT_OF_BOUNDS)
            << size;
        std::filesystem::remove(path);
    }
    EXPECT_EQ(heldImage().get().buffer, before);
    EXPECT_EQ(version1, 4);  // from the good load
}

// The same file of 1 MiB plus one byte is refused and then accepted with only the version byte
// changed between, so the rule may not be remembered from an earlier load.
TEST_F(Loader, TheVersionByteIsReadAtLoadTime) {
    const std::string path = files.write(testing::makeImageBytes(1048577));
    setInstrumentVersion(2);
    EXPECT_EQ(QUNOLoadBinFile(path.c_str(), &version1, &version2), QUNO_LOAD_SIZE_OUT_OF_BOUNDS);
    setInstrumentVersion(3);
    EXPECT_EQ(QUNOLoadBinFile(path.c_str(), &version1, &version2), 1048577);
}

}  // namespace
}  // namespace quno
