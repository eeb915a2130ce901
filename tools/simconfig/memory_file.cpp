/*
 * Moves a simulated memory to and from an image file, with the caller's name for that memory in
 * the messages. Loading lays the file over the memory and skips erased bytes, so the memory is
 * expected to be erased beforehand. Saving gathers the image in memory first and hands it to
 * replaceFile in one piece.
 */
#include "memory_file.h"

#include "replacing_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quno::tools {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Takes its reason from errno, so it must follow the failed call directly.
[[noreturn]] void fail(const std::string& action, const std::string& what,
                       const std::string& path) {
    throw std::runtime_error("cannot " + action + " the " + what + " file " + path + ": " +
                             std::strerror(errno));
}

constexpr uint8_t kErased = 0xFF;

}  // namespace

void loadMemoryFile(sim::SparseMemory& memory, const std::string& path, const std::string& what,
                    uint32_t size) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        if (errno == ENOENT) return;  // a new flash: erased
        fail("read", what, path);
    }
    std::vector<uint8_t> chunk(sim::SparseMemory::kPageSize);
    uint32_t address = 0;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        // `size` is the caller's limit and may be below what SparseMemory can address. A file of
        // exactly `size` bytes passes, one byte more is refused; earlier chunks have been poked by
        // then.
        if (address + n > size) {
            std::string message = "the " + what;
            message += " file " + path;
            message += " is larger than the " + what;
            message += " (" + std::to_string(size) + " bytes)";
            throw std::runtime_error(message);
        }
        for (std::size_t i = 0; i < n; ++i)
            if (chunk[i] != kErased) memory.poke(address + static_cast<uint32_t>(i), chunk[i]);
        address += static_cast<uint32_t>(n);
    }
    if (std::ferror(file.get())) fail("read", what, path);
}

void saveMemoryFile(const sim::SparseMemory& memory, const std::string& path,
                    const std::string& what) {
    // The memory up to its last programmed byte; what follows is erased.
    uint32_t end = 0;
    // Stays empty when nothing is programmed; the empty file then loads as an erased memory.
    std::vector<uint8_t> image;
    for (uint32_t address = 0; address < sim::SparseMemory::kSize; ++address) {
        const uint8_t byte = memory.read(address);
        if (byte != kErased) end = address + 1;
        // True only at a programmed byte, since `end` moves nowhere else. After bytes 0 and 1, a
        // byte at 9 grows the image from 2 to 10, with 0xFF in the gap from 2 to 8.
        if (end > image.size()) {
            image.resize(end, kErased);
            image[address] = byte;
        }
    }
    // Whole or not at all: a save that fails keeps the state saved before.
    replaceFile(path, image.data(), image.size(), "the " + what + " file " + path);
}

}  // namespace quno::tools
