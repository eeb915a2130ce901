// A serial NOR memory over the 24-bit address space, stored sparsely: only pages that hold
// something other than 0xFF take room, so an instrument costs nothing for its 16 MiB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace quno::sim {

class SparseMemory {
public:
    static constexpr uint32_t kSize = 0x1000000;
    static constexpr uint32_t kPageSize = 0x1000;

    // Addresses wrap round at the end of the 24-bit space.
    uint8_t read(uint32_t address) const;
    // Programming can only clear bits: the byte becomes old AND value, as on NOR flash.
    void program(uint32_t address, uint8_t value);
    // Sets `length` bytes from `address` on to 0xFF.
    void erase(uint32_t address, uint32_t length);

    // Stores `value` as it is, as if erased and programmed (for test set-up).
    void poke(uint32_t address, uint8_t value);

    std::size_t pagesHeld() const { return pages_.size(); }

private:
    using Page = std::array<uint8_t, kPageSize>;
    Page& pageFor(uint32_t address);

    std::map<uint32_t, Page> pages_;  // by page number
};

}  // namespace quno::sim
