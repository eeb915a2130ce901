/*
 * Moves a command's data between memory and a file or standard stream, where "-" picks the stream.
 * Input from either source ends in the same bounded loop; a path goes through stat first, which
 * turns away folders and devices and settles an oversized regular file unread. Output to a path is
 * left to the replacing helper, output to the stream is written and flushed here. Failures seen
 * here end as CommandError(FileError).
 */
#include "data_files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "exit_codes.h"
#include "replacing_file.h"
#include "terminal.h"

namespace quno::cli {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fileError(const std::string& what, const std::string& name, int error) {
    throw CommandError(ExitCode::FileError,
                       "cannot " + what + " " + name + ": " + std::strerror(error));
}

// Reads until `limit` + 1 bytes have come or the stream ends.
void readBounded(std::FILE* file, const std::string& name, std::size_t limit, InputData& data) {
    uint8_t chunk[65536];
    while (data.bytes.size() <= limit) {
        // The loop condition keeps this above zero. With a limit of 100000 the first pass wants
        // 65536 bytes and the second 34465; the 100001st byte is what proves the input too large.
        const std::size_t want = std::min(sizeof chunk, limit + 1 - data.bytes.size());
        const std::size_t n = std::fread(chunk, 1, want, file);
        if (n == 0) break;
        data.bytes.insert(data.bytes.end(), chunk, chunk + n);
    }
    // A count of 0 means the end or an error, and only ferror tells them apart.
    if (std::ferror(file)) fileError("read", name, errno);
    data.tooLarge = data.bytes.size() > limit;
}

}  // namespace

std::string inputName(const std::string& path) {
    return path == kStandardStream ? "standard input" : path;
}

std::string outputName(const std::string& path) {
    return path == kStandardStream ? "standard output" : path;
}

InputData readInputFile(const std::string& path, std::size_t limit) {
    InputData data;
    if (path == kStandardStream) {
        useBinaryStandardStreams();
        readBounded(stdin, inputName(path), limit, data);
        return data;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fileError("read", path, errno);
    const auto type = status.st_mode & S_IFMT;
    if (type == S_IFDIR)
        throw CommandError(ExitCode::FileError, path + " is a folder, not a data file");
    if (type == S_IFCHR || type == S_IFBLK)
        throw CommandError(ExitCode::FileError,
                           path + " is a device, not a data file (to send a stream, use '-')");
    if (type == S_IFREG) {
        data.size = static_cast<uint64_t>(status.st_size);
        if (*data.size > limit) {
            data.tooLarge = true;
            return data;
        }
    }
    // Pipes get here with no size, and a regular file may have grown since stat, so the bound
    // applies again while reading.
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) fileError("read", path, errno);
    readBounded(file.get(), path, limit, data);
    return data;
}

void checkOutputFile(const std::string& path) {
    if (path == kStandardStream) return;
    const std::string problem = tools::outputPathProblem(path);
    if (!problem.empty()) throw CommandError(ExitCode::FileError, problem);
}

void writeOutputFile(const std::string& path, const Bytes& bytes) {
    if (path == kStandardStream) {
        useBinaryStandardStreams();
        // Empty data skips fwrite but not the flush: buffered bytes can still fail to reach their
        // target there.
        if ((!bytes.empty() &&
             std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) ||
            std::fflush(stdout) != 0)
            fileError("write", "standard output", errno);
        return;
    }
    try {
        tools::replaceFile(path, bytes.data(), bytes.size());
    } catch (const std::runtime_error& error) {
        throw CommandError(ExitCode::FileError, error.what());
    }
}

}  // namespace quno::cli
