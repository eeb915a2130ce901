/*
 * Turns the text of a trace back into TraceEvent values and words some of them for a reader. Text
 * flows from readTraceFile to readTrace, which hands each non-blank line to parseTraceLine; there
 * LineParser splits the line into raw key and value strings, and integerOf and bytesFromHex
 * convert them. Damage at any of these steps surfaces as TraceFormatError, to which readTrace adds
 * the line number. The functions share no state, so separate streams can be read independently.
 */
#include "trace/reading/trace_events.h"

#include <cctype>
#include <fstream>

namespace quno::trace {

namespace {

// Returns -1 rather than throwing, so that each caller can word its own error.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The trace's lines are flat objects of strings, integers and booleans: that is all this
// parser takes.
class LineParser {
public:
    explicit LineParser(const std::string& line) : text_(line) {}

    // Values stay as raw text; `isString` records which were quoted, as the text alone cannot tell
    // "5" from 5. A repeated key keeps its last value.
    std::map<std::string, std::string> object(std::map<std::string, bool>& isString) {
        std::map<std::string, std::string> fields;
        expect('{');
        skipSpace();
        if (peek() == '}') {
            ++at_;
            return fields;
        }
        for (;;) {
            skipSpace();
            const std::string key = string();
            skipSpace();
            expect(':');
            skipSpace();
            // Noted before the value is read, since reading it moves past the quote.
            const bool quoted = peek() == '"';
            fields[key] = quoted ? string() : bare();
            isString[key] = quoted;
            skipSpace();
            if (peek() == ',') {
                // Another key must follow: the next round's string() insists on a quote, so
                // {"a":1,} is refused.
                ++at_;
                continue;
            }
            expect('}');
            break;
        }
        skipSpace();
        if (at_ != text_.size()) fail("text after the object");
        return fields;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw TraceFormatError(what + " at column " + std::to_string(at_ + 1));
    }
    // The '\0' at the end of the text equals none of the characters the grammar looks for, so a
    // line cut short ends in fail() and not in a read past the end.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void skipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    void expect(char c) {
        // Fails before advancing, so the column reported is that of the offending character.
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++at_;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\') {
                if (at_ >= text_.size()) fail("unfinished escape");
                c = text_[at_++];
                if (c == 'u') {
                    c = static_cast<char>(escapedCode() & 0xFF);
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                } else if (c != '"' && c != '\\' && c != '/') {
                    // A quote, backslash or slash after the backslash stands for itself and is
                    // appended as it is.
                    fail("unknown escape");
                }
            }
            out += c;
        }
        expect('"');
        return out;
    }
    // The four hex digits of a \u escape, all of them: a number cut short or spelt otherwise
    // ("\u12zz", "\u+0ff") is a damaged line, not a byte to guess at.
    unsigned escapedCode() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = at_ < text_.size() ? hexDigit(text_[at_]) : -1;
            if (digit < 0) fail("\\u not followed by four hex digits");
            // Most significant digit first: "001f" goes 0, 0, 1, then 1 * 16 + 15 = 31.
            code = code * 16 + static_cast<unsigned>(digit);
            ++at_;
        }
        return code;
    }
    // Looser than a number on purpose of taking true and false too; parseTraceLine sorts them out.
    // 1.5 passes here but fails in integerOf.
    std::string bare() {
        const std::size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                      text_[at_] == '-' || text_[at_] == '+' || text_[at_] == '.'))
            ++at_;
        if (at_ == start) fail("expected a value");
        return text_.substr(start, at_ - start);
    }

    // Held by reference: the line must outlive the parser.
    const std::string& text_;
    std::size_t at_ = 0;
};

// std::stoll stops quietly at the first character it cannot use, so the count it used must cover
// the whole text: "12ab" uses 2 of 4 and is refused. Overflow throws inside and leaves the count
// at 0. Empty text would then match that 0, hence the separate test for it.
int64_t integerOf(const std::string& key, const std::string& text) {
    std::size_t used = 0;
    int64_t value = 0;
    try {
        value = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty())
        throw TraceFormatError("\"" + key + "\" is not an integer: " + text);
    return value;
}

}  // namespace

Bytes bytesFromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw TraceFormatError("odd count of hex digits");
    Bytes bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) throw TraceFormatError("not a hex digit in \"" + hex + "\"");
        // "a5" gives 10 * 16 + 5 = 165.
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return bytes;
}

std::string hexText(const Bytes& bytes, const char* separator) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Between bytes only: 0x12, 0x55 with a space gives "12 55". Only an empty separator gives
        // text that bytesFromHex takes back.
        if (i) out += separator;
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// Unquoted numbers are dispatched by key in the loop; strings and flags are fetched by name after
// it. An absent field keeps its default or reads as empty, so a missing "ok" is false and a
// missing "hex" gives no bytes.
TraceEvent parseTraceLine(const std::string& line) {
    std::map<std::string, bool> isString;
    const std::map<std::string, std::string> fields = LineParser(line).object(isString);
    TraceEvent event;
    auto text = [&](const char* key) -> std::string {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    if (!fields.count("event") || !fields.count("n"))
        throw TraceFormatError("no \"event\" or \"n\"");
    for (const auto& [key, value] : fields) {
        // A quoted value is never converted, even if it looks like a number.
        if (isString[key]) continue;
        if (value == "true" || value == "false") continue;
        // Runs before the key is looked at, so an unknown key with a malformed number also rejects
        // the line.
        const int64_t number = integerOf(key, value);
        if (key == "n")
            event.number = static_cast<uint64_t>(number);
        else if (key == "t_us")
            event.timeMicros = static_cast<uint64_t>(number);
        else if (key == "thread")
            event.thread = static_cast<int>(number);
        else if (key == "port")
            event.port = static_cast<uint64_t>(number);
        else if (key == "asked")
            event.asked = static_cast<int>(number);
        else if (key == "moved")
            event.moved = static_cast<int>(number);
        else if (key == "dur_us")
            event.durationMicros = static_cast<uint64_t>(number);
        else if (key == "received")
            event.received = number;
        else if (key == "expected")
            event.expected = number;
        else if (key == "discarded")
            event.discarded = static_cast<uint64_t>(number);
        else if (key == "drained")
            event.drained = static_cast<uint64_t>(number);
        else
            event.numbers[key] = number;
    }
    event.running = text("in");
    event.event = text("event");
    event.outcome = text("outcome");
    event.path = text("path");
    event.ok = text("ok") == "true";
    event.woken = text("woken") == "true";
    event.bytes = bytesFromHex(text("hex"));
    return event;
}

std::string describeLinkEvent(const TraceEvent& event) {
    if (event.event == "out_of_step") {
        if (event.expected < 0) return "out of step: the request did not go out whole";
        return "out of step: " + std::to_string(event.received) + " of " +
               std::to_string(event.expected) + " answer bytes came";
    }
    if (event.event != "resync") return "";
    // Whole milliseconds, rounded down: 212900 microseconds reads as 212 ms.
    std::string text = "resync " + event.outcome + " after " +
                       std::to_string(event.durationMicros / 1000) +
                       " ms: " + std::to_string(event.discarded) + " bytes discarded";
    if (event.outcome == "in_step" || event.outcome == "not_quiet")
        text +=
            " before the information block, " + std::to_string(event.drained) + " drained after it";
    return text;
}

std::vector<TraceEvent> readTrace(std::istream& in) {
    std::vector<TraceEvent> events;
    std::string line;
    // Blank lines are counted too, so the number in an error matches the line in the file.
    for (std::size_t lineNumber = 1; std::getline(in, line); ++lineNumber) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            events.push_back(parseTraceLine(line));
        } catch (const TraceFormatError& error) {
            throw TraceFormatError("line " + std::to_string(lineNumber) + ": " + error.what());
        }
    }
    return events;
}

std::vector<TraceEvent> readTraceFile(const std::string& path) {
    // In binary mode a CRLF file keeps its '\r'; readTrace counts it as blank and the parser skips
    // it as space after the object.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return readTrace(in);
}

}  // namespace quno::trace
