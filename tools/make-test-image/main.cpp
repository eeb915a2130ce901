// make-test-image: writes a firmware image file for tests and demonstrations, opaque bytes
// with the identity record the library checks (or a spoilt one, to test its rejection).
//
//   make-test-image --size 40000 --version 3.2 --output firmware.bin
#include <CLI/CLI.hpp>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>

#include "support/image_bytes.h"

namespace {

using quno::testing::ImageFill;
using quno::testing::TestImage;

constexpr int kUsage = 2;

// "A.B", each part 0 to 255.
bool parseVersion(const std::string& text, TestImage& image) {
    // The trailing %c exists only to catch leftovers: "3.2" converts two items and passes, "3.2x"
    // converts three and is refused, "3" converts one. The width of 3 bounds each number, so
    // "1234.1" stops at the 4 where a dot is due. `image` is changed only once both parts are in
    // range.
    unsigned first = 0, second = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u%c", &first, &second, &end) != 2) return false;
    if (first > 255 || second > 255) return false;
    image.version1 = static_cast<uint8_t>(first);
    image.version2 = static_cast<uint8_t>(second);
    return true;
}

// Two hex digits a byte, without separators: "1255AAFF".
template <std::size_t N>
bool parseHexBytes(const std::string& text, std::array<uint8_t, N>& bytes) {
    // The array's size sets the length: four bytes need exactly 8 digits, and "1255AAFF" becomes
    // 0x12, 0x55, 0xAA, 0xFF. On false `bytes` is untouched.
    if (text.size() != 2 * N) return false;
    // Checked before converting because stoul alone would accept a sign or leading blanks, and
    // throws when it finds no number. The cast keeps negative char values out of isxdigit, where
    // they are undefined.
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return true;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // A short count is not the only sign of failure: buffered bytes may reach the disk only at the
    // flush or close, so both results must be good. Standard output is flushed but left open. An
    // empty vector succeeds with nothing written.
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = path == "-" ? std::fflush(file) == 0 : std::fclose(file) == 0;
    return whole && closed;
}

int run(int argc, char** argv) {
    TestImage image;
    // These stay text until the command line has been parsed; the defaults then pass through the
    // same checks as typed values.
    std::string version = "4.2", marker = "1255AAFF", signature = "ZKQ", output;
    std::string fill = "pattern";

    CLI::App app{
        "Writes a firmware image file for tests: SIZE opaque bytes with the identity record "
        "at 0x7DC0 (marker 12 55 AA FF, signature \"ZKQ\" at +5, the version bytes at +14 "
        "and +15)."};
    app.name("make-test-image");
    // The upper bound is 64 << 20 = 67108864 bytes, and both ends are allowed. A value outside
    // raises a ParseError, hence status 2.
    app.add_option("--size", image.size, "The file's size in bytes (default 32768)")
        ->option_text("BYTES")
        ->check(CLI::Range(std::size_t{0}, std::size_t{64} << 20));
    app.add_option("--version", version,
                   "The version bytes A.B at +14 and +15 (default 4.2); a burn of an image "
                   "over 32 KiB takes its upper part through flash region 3 once the "
                   "instrument's byte 14 is 3 or more")
        ->option_text("A.B");
    app.add_option("--fill", fill,
                   "What surrounds the record: 'pattern' (a byte pattern that differs from "
                   "block to block, the default), 'random' (from --seed) or one byte in hex, "
                   "e.g. ff")
        ->option_text("WHAT");
    app.add_option("--seed", image.seed, "The seed of --fill random (default 1)")->option_text("N");
    app.add_option("--marker", marker, "The record's marker in hex (default 1255AAFF)")
        ->option_text("HEX");
    app.add_option("--signature", signature, "The record's signature, 3 characters (default ZKQ)")
        ->option_text("TEXT");
    app.add_option("-o,--output", output, "The file to write, '-' for standard output")
        ->option_text("FILE")
        ->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        // CLI::Success derives from ParseError, so its handler has to come first; otherwise --help
        // would end as a usage error.
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "make-test-image: %s\n", error.what());
        return kUsage;
    }

    // An array of one makes parseHexBytes demand exactly two digits: "ff" gives 255, while "f" and
    // "0xff" are refused.
    std::array<uint8_t, 1> constant{};
    if (fill == "pattern") {
        image.fill = ImageFill::Pattern;
    } else if (fill == "random") {
        image.fill = ImageFill::Random;
    } else if (parseHexBytes(fill, constant)) {
        image.fill = ImageFill::Constant;
        image.constant = constant[0];
    } else {
        std::fprintf(stderr, "make-test-image: --fill takes pattern, random or a hex byte\n");
        return kUsage;
    }
    if (!parseVersion(version, image)) {
        std::fprintf(stderr, "make-test-image: --version takes A.B, each 0 to 255\n");
        return kUsage;
    }
    if (!parseHexBytes(marker, image.marker)) {
        std::fprintf(stderr, "make-test-image: --marker takes 8 hex digits\n");
        return kUsage;
    }
    // size() counts bytes, so a letter that UTF-8 encodes in two bytes counts as two. The bytes
    // are copied below without conversion.
    if (signature.size() != image.signature.size()) {
        std::fprintf(stderr, "make-test-image: --signature takes 3 characters\n");
        return kUsage;
    }
    for (std::size_t i = 0; i < image.signature.size(); ++i)
        image.signature[i] = static_cast<uint8_t>(signature[i]);

    // The output is opened only after every option has been accepted, so a wrong option leaves an
    // existing file alone.
    if (!writeFile(output, quno::testing::makeImageBytes(image))) {
        std::fprintf(stderr, "make-test-image: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-test-image: %s\n", error.what());
        return 1;
    }
}
