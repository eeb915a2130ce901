// Firmware image files for tests and benchmarks: opaque bytes with a valid identity record at
// 0x7DC0, written into a directory of their own that goes away with the object.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/image_bytes.h"

namespace quno::testing {

class ImageFiles {
public:
    ImageFiles() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quno-images-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
    }
    ~ImageFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ImageFiles(const ImageFiles&) = delete;
    ImageFiles& operator=(const ImageFiles&) = delete;

    // Writes `bytes` to a new file and returns its path.
    std::string write(const std::vector<uint8_t>& bytes) {
        const std::string path = (dir_ / ("image" + std::to_string(next_++) + ".bin")).string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) throw std::runtime_error("cannot write " + path);
        const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        std::fclose(file);
        if (!whole) throw std::runtime_error("short write to " + path);
        return path;
    }

    std::string missing() const { return (dir_ / "no-such-image.bin").string(); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    int next_ = 0;
};

}  // namespace quno::testing
