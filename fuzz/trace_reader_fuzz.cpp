// libFuzzer target for the trace reader that quno trace show and quno-sim --replay read traces
// with: any bytes as a trace file. Reading throws nothing but TraceFormatError, which names
// the first line that is no event, read alone or in the file alike; every event read is then
// told as the tools tell it (its request's kind, its answer, a link event). And the same bytes
// as the string and hex fields of a line the trace writer writes come back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "link/frame_kinds.h"
#include "trace/event_line.h"
#include "trace/reading/frame_kinds.h"
#include "trace/reading/trace_events.h"

namespace {

using namespace quno::trace;

void require(bool condition) {
    if (!condition) std::abort();
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Each line alone, as quno trace show reads them: the events up to the first bad line, and
// that line's number (0 when there is none).
std::vector<TraceEvent> eventsLineByLine(const std::string& text, std::size_t& badLine) {
    std::vector<TraceEvent> events;
    std::istringstream lines(text);
    std::string line;
    badLine = 0;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (blank(line)) continue;
        try {
            events.push_back(parseTraceLine(line));
        } catch (const TraceFormatError&) {
            badLine = number;
            break;
        }
    }
    return events;
}

constexpr std::size_t longestAnswer() {
    std::size_t longest = 0;
    for (const quno::frames::FrameKind& kind : quno::frames::kFrameKinds)
        longest = std::max(longest, kind.answerSize);
    return longest;
}

// What the tools make of the events: a write's request by its kind, a read as the answer to
// the last request, the link's own events in words, the bytes as hex and back.
void tell(const std::vector<TraceEvent>& events) {
    std::string lastKind;
    for (const TraceEvent& event : events) {
        require(bytesFromHex(hexText(event.bytes, "")) == event.bytes);
        (void)describeLinkEvent(event);
        if (event.event == "write") {
            const FrameKind kind = requestKind(event.bytes);
            require(!kind.kind.empty());
            lastKind = kind.kind;
            require(headRequestLength(event.bytes) <= event.bytes.size());
        } else if (event.event == "read") {
            (void)describeAnswer(lastKind, event.bytes);
            // As the answer to a request of any kind, and cut short anywhere up to past the
            // longest answer: each on its own, so that a byte read past its end is seen.
            const std::size_t longest = std::min(event.bytes.size(), longestAnswer() + 8);
            for (const quno::frames::FrameKind& kind : quno::frames::kFrameKinds)
                for (std::size_t n = 0; n <= longest; ++n)
                    (void)describeAnswer(
                        kind.name, Bytes(event.bytes.begin(),
                                         event.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
        }
    }
}

// The bytes as the writer puts them in a line, read back as one event.
void writtenAndReadBack(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    EventLine line;
    line.number("n", uint64_t{size}).text("event", text).text("in", text.substr(size / 2));
    line.hex("hex", data, size).number("moved", -static_cast<int64_t>(size));
    std::istringstream in("{" + line.fields() + "}\n");
    const std::vector<TraceEvent> events = readTrace(in);  // its own error is a failure here
    require(events.size() == 1);
    const TraceEvent& event = events.front();
    require(event.number == size && event.event == text && event.running == text.substr(size / 2));
    require(event.bytes == Bytes(data, data + size));
    require(event.moved == -static_cast<int>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t badLine = 0;
    const std::vector<TraceEvent> events = eventsLineByLine(text, badLine);

    std::istringstream in(text);
    try {
        const std::vector<TraceEvent> whole = readTrace(in);
        require(badLine == 0 && whole.size() == events.size());
    } catch (const TraceFormatError& error) {
        const std::string named = "line " + std::to_string(badLine) + ": ";
        require(badLine != 0 && std::string(error.what()).rfind(named, 0) == 0);
    }
    tell(events);
    writtenAndReadBack(data, size);
    return 0;
}
