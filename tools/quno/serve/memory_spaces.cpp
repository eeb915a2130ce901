/*
 * Turns the API's words for a memory space into the enum and back, and looks up a region's size in
 * the table of its space.
 */
#include "memory_spaces.h"

#include <cstddef>

#include "region_table.h"

namespace quno::serve {

std::optional<Space> parseSpace(const std::string& text) {
    if (text == "flash") return Space::Flash;
    if (text == "memmap") return Space::MemoryMap;
    return std::nullopt;
}

const char* spaceName(Space space) { return space == Space::Flash ? "flash" : "memmap"; }

std::optional<uint32_t> regionCapacity(Space space, int region) {
    // The number becomes a table index below, so it is checked first.
    if (region < 0 || region > 3) return std::nullopt;
    const auto row = static_cast<std::size_t>(region);
    return space == Space::Flash ? tool::kFlashRegions[row].size : tool::kMemMapRegions[row].size;
}

}  // namespace quno::serve
