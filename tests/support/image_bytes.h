// The bytes of a firmware image file for tests: opaque data with an identity record. The one
// image maker of the C++ tests, and of the make-test-image tool that the other languages' tests
// and the scripts use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace quno::testing {

constexpr std::size_t kRecordOffset = 0x7DC0;
constexpr std::array<uint8_t, 4> kRecordMarker{0x12, 0x55, 0xAA, 0xFF};
constexpr std::array<uint8_t, 3> kRecordSignature{'Z', 'K', 'Q'};

// What fills an image around its identity record.
enum class ImageFill { Pattern, Random, Constant };

struct ImageSpec {
    std::size_t size = 0x8000;
    uint8_t version1 = 4;  // record byte 14: 3 or more lets a large image take region 3
    uint8_t version2 = 2;  // record byte 15
    ImageFill fill = ImageFill::Pattern;
    uint32_t seed = 1;        // ImageFill::Random
    uint8_t constant = 0xFF;  // ImageFill::Constant
    std::array<uint8_t, 4> marker = kRecordMarker;
    std::array<uint8_t, 3> signature = kRecordSignature;
};

// The 16 bytes at 0x7DC0 (marker, a zero, the signature, six zeros, the version bytes), as far
// as the file holds them; the rest of the record's 32 bytes keep the fill.
inline void writeIdentityRecord(std::vector<uint8_t>& bytes, const ImageSpec& spec) {
    std::array<uint8_t, 16> record{};
    for (std::size_t i = 0; i < spec.marker.size(); ++i) record[i] = spec.marker[i];
    for (std::size_t i = 0; i < spec.signature.size(); ++i) record[5 + i] = spec.signature[i];
    record[14] = spec.version1;
    record[15] = spec.version2;
    for (std::size_t i = 0; i < record.size() && kRecordOffset + i < bytes.size(); ++i)
        bytes[kRecordOffset + i] = record[i];
}

// An image as `spec` describes it. The pattern differs from block to block; the random fill is
// the same for a seed on every platform (mt19937 is fully specified).
inline std::vector<uint8_t> makeImageBytes(const ImageSpec& spec) {
    std::vector<uint8_t> bytes(spec.size);
    std::mt19937 random(spec.seed);
    for (std::size_t i = 0; i < spec.size; ++i) {
        switch (spec.fill) {
            case ImageFill::Pattern: bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 3); break;
            case ImageFill::Random: bytes[i] = static_cast<uint8_t>(random() >> 24); break;
            case ImageFill::Constant: bytes[i] = spec.constant; break;
        }
    }
    writeIdentityRecord(bytes, spec);
    return bytes;
}

// `size` bytes of the pattern with a valid identity record and the version bytes given.
inline std::vector<uint8_t> makeImageBytes(std::size_t size, uint8_t version1 = 4,
                                           uint8_t version2 = 2) {
    ImageSpec spec;
    spec.size = size;
    spec.version1 = version1;
    spec.version2 = version2;
    return makeImageBytes(spec);
}

}  // namespace quno::testing
