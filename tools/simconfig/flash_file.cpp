/*
 * Copies the simulated flash to and from a plain image in which a byte's offset is its address.
 * Loading pokes only bytes that differ from the erased value, and saving stops after the last such
 * byte, so the erased rest is implied by the end of the file.
 */
#include "flash_file.h"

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

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error("cannot " + what + " the flash file " + path + ": " + std::strerror(errno));
}

constexpr uint8_t kErased = 0xFF;

}  // namespace

void loadFlashFile(sim::InstrumentState& state, const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        if (errno == ENOENT) return;  // a new flash: erased
        fail("read", path);
    }
    std::vector<uint8_t> chunk(sim::SparseMemory::kPageSize);
    uint32_t address = 0;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        // Tested before the chunk is poked, so no address passes the end; chunks before it are
        // already in the flash when this throws.
        if (address + n > sim::SparseMemory::kSize)
            throw std::runtime_error("the flash file " + path + " is larger than the flash (16 MiB)");
        for (std::size_t i = 0; i < n; ++i)
            if (chunk[i] != kErased) state.flash.poke(address + static_cast<uint32_t>(i), chunk[i]);
        address += static_cast<uint32_t>(n);
    }
    if (std::ferror(file.get())) fail("read", path);
}

void saveFlashFile(const sim::InstrumentState& state, const std::string& path) {
    // The flash up to its last programmed byte; what follows is erased.
    uint32_t end = 0;
    std::vector<uint8_t> image;
    for (uint32_t address = 0; address < sim::SparseMemory::kSize; ++address) {
        const uint8_t byte = state.flash.read(address);
        if (byte != kErased) end = address + 1;
        // With only bytes 0 and 4 programmed, address 4 makes `end` 5, and resize fills 1 to 3
        // with 0xFF.
        if (end > image.size()) {
            image.resize(end, kErased);
            image[address] = byte;
        }
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) fail("write", path);
    if (std::fwrite(image.data(), 1, image.size(), file.get()) != image.size()) fail("write", path);
    // release() keeps the deleter from closing the file a second time. fclose writes out what is
    // still buffered, so a full disk may show only here.
    if (std::fclose(file.release()) != 0) fail("write", path);
}

}  // namespace quno::tools
