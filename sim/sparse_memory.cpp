/*
 * Keeps the memory as 4 KiB pages in a map, made when a byte is first stored. A page that is not
 * there reads as 0xFF, and addresses are masked to 24 bits before their page is looked up.
 */
#include "sim/sparse_memory.h"

#include <algorithm>

namespace quno::sim {

namespace {
constexpr uint32_t kAddressMask = SparseMemory::kSize - 1;
constexpr uint8_t kErased = 0xFF;
}  // namespace

uint8_t SparseMemory::read(uint32_t address) const {
    address &= kAddressMask;
    const auto it = pages_.find(address / kPageSize);
    return it == pages_.end() ? kErased : it->second[address % kPageSize];
}

SparseMemory::Page& SparseMemory::pageFor(uint32_t address) {
    auto [it, inserted] = pages_.try_emplace(address / kPageSize);
    // try_emplace makes the array all zeros, which would read as fully programmed, and program()
    // could never set those bits again.
    if (inserted) it->second.fill(kErased);
    return it->second;
}

void SparseMemory::program(uint32_t address, uint8_t value) {
    address &= kAddressMask;
    if (value == kErased) return;  // clears no bit
    uint8_t& byte = pageFor(address)[address % kPageSize];
    byte = static_cast<uint8_t>(byte & value);
}

void SparseMemory::poke(uint32_t address, uint8_t value) {
    address &= kAddressMask;
    pageFor(address)[address % kPageSize] = value;
}

void SparseMemory::erase(uint32_t address, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t at = (address + done) & kAddressMask;
        // Stops at the page end: 0x20 bytes from 0x0FF0 go as 0x10 in page 0, then 0x10 in page 1.
        const uint32_t inPage = std::min(length - done, kPageSize - at % kPageSize);
        const auto it = pages_.find(at / kPageSize);
        if (it != pages_.end()) {
            if (inPage == kPageSize) {
                pages_.erase(it);  // a whole erased page takes no room
            } else {
                std::fill_n(it->second.begin() + at % kPageSize, inPage, kErased);
            }
        }
        done += inPage;
    }
}

}  // namespace quno::sim
