// Bytes as hex text, in the two forms the tools print: spaced for people, packed for JSON
// values and tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quno::tool {

enum class HexStyle {
    Spaced,  // "12 55 AA": upper case, a space between bytes
    Packed,  // "1255aa": lower case, nothing between bytes
};

std::string hexText(const uint8_t* data, std::size_t length, HexStyle style);
inline std::string hexText(const std::vector<uint8_t>& bytes, HexStyle style) {
    return hexText(bytes.data(), bytes.size(), style);
}

}  // namespace quno::tool
