// Byte buffers on the command line and in files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hex_text.h"

namespace quno::cli {

using Bytes = std::vector<uint8_t>;

// "12 55 aa", "1255AA", "0x12 0x55": each argument holds one or more bytes as pairs of hex
// digits, optionally after "0x". Throws CommandError(Usage) on anything else.
Bytes parseHexArguments(const std::vector<std::string>& arguments);

// "12 55 AA".
inline std::string toHex(const Bytes& bytes) {
    return tool::hexText(bytes, tool::HexStyle::Spaced);
}

}  // namespace quno::cli
