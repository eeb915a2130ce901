// Numbers on the command line, read one way everywhere: decimal ("010" is ten, never octal),
// or hex after "0x"; counts also take k (1024) and M (1048576): "4k", "2M", "0x10k".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quno::tools {

// The number `text` reads as; none for anything else (signs, spaces, other suffixes, more
// than 64 bits).
inline std::optional<uint64_t> parseNumber(const std::string& text, bool suffixes) {
    std::string digits = text;
    uint64_t scale = 1;
    if (suffixes && !digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) {
        scale = 1024;
        digits.pop_back();
    } else if (suffixes && !digits.empty() && digits.back() == 'M') {
        scale = 1024 * 1024;
        digits.pop_back();
    }
    unsigned base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    if (value > UINT64_MAX / scale) return std::nullopt;
    return value * scale;
}

}  // namespace quno::tools
