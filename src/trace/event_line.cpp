/*
 * Builds the inside of one JSON object in a single growing string. Each appender writes the
 * separator and quoted name through the private key method, then its value, and returns the line
 * so that calls chain. The enclosing braces are not added here.
 */
#include "trace/event_line.h"

#include <cstdio>

namespace quno::trace {

// Empty text marks the first field, so commas fall only between fields. The name is copied
// unescaped, so it must hold nothing JSON would need escaped.
void EventLine::key(const char* name) {
    if (!text_.empty()) text_ += ',';
    text_ += '"';
    text_ += name;
    text_ += "\":";
}

EventLine& EventLine::number(const char* name, int64_t value) {
    key(name);
    text_ += std::to_string(value);
    return *this;
}

EventLine& EventLine::number(const char* name, uint64_t value) {
    key(name);
    text_ += std::to_string(value);
    return *this;
}

EventLine& EventLine::flag(const char* name, bool value) {
    key(name);
    text_ += value ? "true" : "false";
    return *this;
}

EventLine& EventLine::text(const char* name, const std::string& value) {
    key(name);
    text_ += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            text_ += escaped;
        } else {
            text_ += c;
        }
    }
    text_ += '"';
    return *this;
}

EventLine& EventLine::hex(const char* name, const uint8_t* data, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    key(name);
    text_ += '"';
    const std::size_t start = text_.size();
    // Sized once, then filled in place: the byte 0x3f at i = 1 puts '3' at start + 2 and 'f' at
    // start + 3.
    text_.resize(start + 2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        text_[start + 2 * i] = kDigits[data[i] >> 4];
        text_[start + 2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    text_ += '"';
    return *this;
}

}  // namespace quno::trace
