// The simulated instrument's serial flash or memory map in a file, so its content survives
// restarts of the simulator. The file holds the memory byte for byte from address 0, up to
// its last byte that is not erased (0xFF).
#pragma once

#include <cstdint>
#include <string>

#include "sim/sparse_memory.h"

namespace quno::tools {

// Loads `path` into `memory`, if the file exists (a missing file leaves the memory erased).
// `what` names the memory in messages ("flash"). Throws std::runtime_error when the file
// exists but cannot be read or is larger than the memory's `size` bytes.
void loadMemoryFile(sim::SparseMemory& memory, const std::string& path, const std::string& what,
                    uint32_t size);

// Saves `memory` to `path`. Throws std::runtime_error on failure.
void saveMemoryFile(const sim::SparseMemory& memory, const std::string& path,
                    const std::string& what);

}  // namespace quno::tools
