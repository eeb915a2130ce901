// The two memory spaces the page reads and writes, by the names the API gives them, and their
// regions' sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quno::serve {

enum class Space { Flash, MemoryMap };

// "flash" or "memmap"; nothing for another word.
std::optional<Space> parseSpace(const std::string& text);
const char* spaceName(Space space);
// The capacity of a region, as the public header lists the regions; nothing for a region
// number other than 0 to 3.
std::optional<uint32_t> regionCapacity(Space space, int region);

}  // namespace quno::serve
