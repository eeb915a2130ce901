// A file written whole or not at all: the bytes go into a temporary file beside it, which is
// renamed over it once written and flushed, so that a write that fails (a full disk, an
// interrupt) leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quno::tools {

// Replaces the file at `path` with `size` bytes of `data`. A path that names an existing
// device or pipe (/dev/null, a FIFO) is written in place, since such a thing cannot be
// replaced. Throws std::runtime_error ("cannot write NAME: reason"; NAME is `name`, or the path
// when empty) and removes the temporary file when anything fails.
void replaceFile(const std::string& path, const uint8_t* data, std::size_t size,
                 const std::string& name = "");

// Why `path` cannot be written as an output file, said before any slow work: its folder is
// missing or not writable, or it is a folder. Empty when it can.
std::string outputPathProblem(const std::string& path);

}  // namespace quno::tools
