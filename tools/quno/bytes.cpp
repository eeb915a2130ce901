#include "bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "exit_codes.h"
#include "terminal.h"

namespace quno::cli {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fileError(const std::string& what, const std::string& path) {
    throw CommandError(ExitCode::FileError,
                       "cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

Bytes parseHexArguments(const std::vector<std::string>& arguments) {
    Bytes bytes;
    for (const std::string& argument : arguments) {
        std::string digits = argument;
        if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits.erase(0, 2);
        if (digits.empty() || digits.size() % 2 != 0)
            throw CommandError(ExitCode::Usage,
                               "'" + argument + "' is not a sequence of hex bytes");
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const int high = hexDigit(digits[i]);
            const int low = hexDigit(digits[i + 1]);
            if (high < 0 || low < 0)
                throw CommandError(ExitCode::Usage,
                                   "'" + argument + "' is not a sequence of hex bytes");
            bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        }
    }
    return bytes;
}

std::string toHex(const uint8_t* data, std::size_t length) {
    std::string text;
    text.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", data[i]);
        text += pair;
    }
    return text;
}

namespace {

Bytes readAll(std::FILE* file, const std::string& path) {
    Bytes bytes;
    uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    if (std::ferror(file)) fileError("read", path);
    return bytes;
}

}  // namespace

Bytes readBinaryFile(const std::string& path) {
    if (path == kStandardStream) {
        useBinaryStandardStreams();
        return readAll(stdin, "standard input");
    }
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) fileError("read", path);
    return readAll(file.get(), path);
}

void writeBinaryFile(const std::string& path, const Bytes& bytes) {
    if (path == kStandardStream) {
        useBinaryStandardStreams();
        if ((!bytes.empty() &&
             std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) ||
            std::fflush(stdout) != 0)
            fileError("write", "standard output");
        return;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) fileError("write", path);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        fileError("write", path);
    if (std::fclose(file.release()) != 0) fileError("write", path);
}

}  // namespace quno::cli
