/*
 * Writes bytes as hex text, high digit first, so 0x5A packed gives "5a".
 */
#include "hex_text.h"

namespace quno::tool {

std::string hexText(const uint8_t* data, std::size_t length, HexStyle style) {
    const char* digits = style == HexStyle::Spaced ? "0123456789ABCDEF" : "0123456789abcdef";
    const bool spaced = style == HexStyle::Spaced;
    std::string text;
    // Spaced text needs one character less than this: 3 bytes reserve 9 and fill 8.
    text.reserve(length * (spaced ? 3 : 2));
    for (std::size_t i = 0; i < length; ++i) {
        if (spaced && i != 0) text += ' ';
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xF];
    }
    return text;
}

}  // namespace quno::tool
