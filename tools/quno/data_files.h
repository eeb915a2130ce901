// The files a command reads its data from and writes its data into ("-": standard input or
// output).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bytes.h"

namespace quno::cli {

constexpr const char* kStandardStream = "-";

// "standard input" for "-", else the path: how messages name a file argument.
std::string inputName(const std::string& path);
std::string outputName(const std::string& path);

struct InputData {
    Bytes bytes;                   // what was read: at most `limit` + 1 bytes
    bool tooLarge = false;         // there is more than `limit`
    std::optional<uint64_t> size;  // a regular file's size, known without reading it
};

// Reads the data to send from `path`. A regular file's size is looked at first and the file
// is not read when it exceeds `limit`; standard input and pipes are read up to `limit` + 1
// bytes, so that an endless stream cannot fill the memory. A folder or a device (such as
// /dev/zero) is no data file: CommandError(FileError), as is a file that cannot be read.
InputData readInputFile(const std::string& path, std::size_t limit);

// Throws CommandError(FileError) when `path` cannot be written as an output file; called
// before the slow part of a command. "-" can always be written.
void checkOutputFile(const std::string& path);

// Writes `bytes` to `path` whole or not at all (a failure leaves an old file unchanged), or to
// standard output for "-". Throws CommandError(FileError) with the reason.
void writeOutputFile(const std::string& path, const Bytes& bytes);

}  // namespace quno::cli
