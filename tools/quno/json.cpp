/*
 * Builds JSON values as a tree and prints them as compact text. An object keeps its keys and
 * values in two lists paired by index, while an array uses the value list alone. Printing appends
 * to one string by recursion, and both keys and string values pass through the same escaping.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quno::cli {

namespace {

void appendEscaped(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // control characters; as unsigned it is 195 and is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

Json Json::array() {
    Json json;
    json.kind_ = Kind::Array;
    return json;
}

Json Json::object() {
    Json json;
    json.kind_ = Kind::Object;
    return json;
}

Json& Json::push(Json value) {
    items_.push_back(std::move(value));
    return *this;
}

Json& Json::set(const std::string& key, Json value) {
    // A key set again keeps its first position: a, b, then a once more prints the new a ahead of
    // b.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            items_[i] = std::move(value);
            return *this;
        }
    }
    keys_.push_back(key);
    items_.push_back(std::move(value));
    return *this;
}

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

void Json::dumpTo(std::string& out) const {
    switch (kind_) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += bool_ ? "true" : "false"; break;
        case Kind::Integer: out += std::to_string(integer_); break;
        case Kind::Number: {
            // JSON has no spelling for NaN or infinity.
            if (!std::isfinite(number_)) {
                out += "null";
                break;
            }
            char text[32];
            // Shortest text that reads back as the same double: 12.34, not 12.339999999999999.
            const auto result = std::to_chars(text, text + sizeof text, number_);
            // to_chars writes no terminator, so the end of the text comes from result.ptr.
            out.append(text, result.ptr);
            break;
        }
        case Kind::String: appendEscaped(out, string_); break;
        case Kind::Array:
            out += '[';
            for (std::size_t i = 0; i < items_.size(); ++i) {
                if (i) out += ',';
                items_[i].dumpTo(out);
            }
            out += ']';
            break;
        case Kind::Object:
            out += '{';
            for (std::size_t i = 0; i < keys_.size(); ++i) {
                if (i) out += ',';
                appendEscaped(out, keys_[i]);
                out += ':';
                items_[i].dumpTo(out);
            }
            out += '}';
            break;
    }
}

}  // namespace quno::cli
