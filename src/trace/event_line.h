// The fields of one trace event as JSON text, appended in order: `"key":value,...`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quno::trace {

class EventLine {
public:
    EventLine& number(const char* key, int64_t value);
    EventLine& number(const char* key, uint64_t value);
    EventLine& number(const char* key, int value) { return number(key, int64_t{value}); }
    EventLine& number(const char* key, uint32_t value) { return number(key, uint64_t{value}); }
    EventLine& flag(const char* key, bool value);
    // A string, escaped as JSON needs (quotes, backslashes, control characters).
    EventLine& text(const char* key, const std::string& value);
    // `length` bytes as lower-case hex digits, two a byte, no separators.
    EventLine& hex(const char* key, const uint8_t* data, std::size_t length);

    const std::string& fields() const { return text_; }

private:
    void key(const char* name);
    std::string text_;
};

}  // namespace quno::trace
