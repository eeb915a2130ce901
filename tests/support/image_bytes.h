// The bytes of a firmware image file for tests: opaque data with an identity record. The one
// image maker of the C++ tests, and of the make-test-image tool that the other languages' tests
// and the scripts use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "quno_sdk.h"

namespace quno::testing {

constexpr std::array<uint8_t, QUNO_IMAGE_MARKER_SIZE> kRecordMarker = QUNO_IMAGE_MARKER_BYTES;
constexpr std::array<uint8_t, 3> kRecordSignature{QUNO_INFO_SIGNATURE[0], QUNO_INFO_SIGNATURE[1],
                                                  QUNO_INFO_SIGNATURE[2]};

// What fills an image around its identity record.
enum class ImageFill { Pattern, Random, Constant };

// The image a test asks for.
struct TestImage {
    std::size_t size = 0x8000;
    uint8_t version1 = 4;  // record byte 14: 3 or more lets a large image take region 3
    uint8_t version2 = 2;  // record byte 15
    ImageFill fill = ImageFill::Pattern;
    uint32_t seed = 1;        // ImageFill::Random
    uint8_t constant = 0xFF;  // ImageFill::Constant
    std::array<uint8_t, QUNO_IMAGE_MARKER_SIZE> marker = kRecordMarker;
    std::array<uint8_t, 3> signature = kRecordSignature;
};

// The first 16 bytes of the identity record (marker, a zero, the signature, six zeros, the
// version bytes), as far as the file holds them; the rest of its 32 bytes keep the fill.
inline void writeIdentityRecord(std::vector<uint8_t>& bytes, const TestImage& image) {
    const auto put = [&bytes](std::size_t at, uint8_t value) {
        if (at < bytes.size()) bytes[at] = value;
    };
    for (std::size_t i = 0; i < 16; ++i) put(QUNO_IMAGE_IDENTITY_OFFSET + i, 0);
    for (std::size_t i = 0; i < image.marker.size(); ++i)
        put(QUNO_IMAGE_IDENTITY_OFFSET + i, image.marker[i]);
    for (std::size_t i = 0; i < image.signature.size(); ++i)
        put(QUNO_IMAGE_SIGNATURE_OFFSET + i, image.signature[i]);
    put(QUNO_IMAGE_VERSION1_OFFSET, image.version1);
    put(QUNO_IMAGE_VERSION2_OFFSET, image.version2);
}

// The image `image` asks for. The pattern differs from block to block; the random fill is
// the same for a seed on every platform (mt19937 gives one sequence everywhere).
inline std::vector<uint8_t> makeImageBytes(const TestImage& image) {
    std::vector<uint8_t> bytes(image.size);
    std::mt19937 random(image.seed);
    for (std::size_t i = 0; i < image.size; ++i) {
        switch (image.fill) {
            case ImageFill::Pattern: bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 3); break;
            case ImageFill::Random: bytes[i] = static_cast<uint8_t>(random() >> 24); break;
            case ImageFill::Constant: bytes[i] = image.constant; break;
        }
    }
    writeIdentityRecord(bytes, image);
    return bytes;
}

// `size` bytes of the pattern with a valid identity record and the version bytes given.
inline std::vector<uint8_t> makeImageBytes(std::size_t size, uint8_t version1 = 4,
                                           uint8_t version2 = 2) {
    TestImage image;
    image.size = size;
    image.version1 = version1;
    image.version2 = version2;
    return makeImageBytes(image);
}

}  // namespace quno::testing
