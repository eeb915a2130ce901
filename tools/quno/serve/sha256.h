// SHA-256 (FIPS 180-4), which names a firmware image: a burn says by it which image it means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quno::serve {

// The digest of `size` bytes at `data`, as 64 lower-case hexadecimal digits.
std::string sha256Hex(const uint8_t* data, std::size_t size);

}  // namespace quno::serve
