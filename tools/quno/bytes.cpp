/*
 * Turns hex arguments into one run of bytes, in argument order, and refuses the whole list at the
 * first malformed argument.
 */
#include "bytes.h"

#include "exit_codes.h"

namespace quno::cli {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Bytes parseHexArguments(const std::vector<std::string>& arguments) {
    Bytes bytes;
    for (const std::string& argument : arguments) {
        std::string digits = argument;
        if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits.erase(0, 2);
        // Pairs never span arguments, so "1" "2" is refused, and so is a bare "0x", now empty.
        if (digits.empty() || digits.size() % 2 != 0)
            throw CommandError(ExitCode::Usage,
                               "'" + argument + "' is not a sequence of hex bytes");
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const int high = hexDigit(digits[i]);
            const int low = hexDigit(digits[i + 1]);
            if (high < 0 || low < 0)
                throw CommandError(ExitCode::Usage,
                                   "'" + argument + "' is not a sequence of hex bytes");
            // For "5a" the digits are 5 and 10, giving 5 * 16 + 10 = 90.
            bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        }
    }
    return bytes;
}

}  // namespace quno::cli
