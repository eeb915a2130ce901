// Byte buffers on the command line and in files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quno::cli {

using Bytes = std::vector<uint8_t>;

// "12 55 aa", "1255AA", "0x12 0x55": each argument holds one or more bytes as pairs of hex
// digits, optionally after "0x". Throws CommandError(Usage) on anything else.
Bytes parseHexArguments(const std::vector<std::string>& arguments);

// "12 55 AA".
std::string toHex(const uint8_t* data, std::size_t length);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

}  // namespace quno::cli
