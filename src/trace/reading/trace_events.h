// Reading a trace back: one TraceEvent for each JSON line the trace writer wrote. For tools
// (quno trace show, quno-sim --replay) and tests; not part of the library.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quno::trace {

using Bytes = std::vector<uint8_t>;

struct TraceEvent {
    uint64_t number = 0;      // "n": its place in the trace, from 0
    uint64_t timeMicros = 0;  // "t_us": monotonic time at its start
    int thread = 0;           // "thread": 1, 2, ... in the order threads first traced
    std::string running;      // "in": the export, "monitor", or empty
    std::string event;        // "open", "close", "timeouts", "queues", "purge",
                              // "discard_input", "write", "read", "pause",
                              // "device_change", "dropped", "trace", and the link's own
                              // "out_of_step" and "resync"
    uint64_t port = 0;        // which open of a port it belongs to (1, 2, ...)

    // write / read
    int asked = 0;
    int moved = 0;
    uint64_t durationMicros = 0;  // also pause and resync
    std::string outcome;          // "complete", "short", "timeout", "gone"; resync: "in_step",
                                  // "not_sent", "no_answer", "not_quiet"
    Bytes bytes;  // write: the request as asked; read: the bytes that arrived; resync: the
                  // first of the bytes it discarded

    // open
    std::string path;
    bool ok = false;

    // pause: a device change ended it early
    bool woken = false;

    // timeouts / queues / pause / device_change / dropped
    std::map<std::string, int64_t> numbers;  // every other number field, by key

    // out_of_step: the answer bytes that came of those expected (expected -1: the request
    // did not go out whole). resync: the bytes read before the held information block (or
    // all of them, without it) and after it, in the quiet wait.
    int64_t received = 0;
    int64_t expected = 0;
    uint64_t discarded = 0;
    uint64_t drained = 0;

    bool isTransfer() const { return event == "write" || event == "read"; }
    bool isLinkEvent() const { return event == "out_of_step" || event == "resync"; }
};

// A readable account of an "out_of_step" or "resync" event, e.g. "resync in_step after 212 ms:
// 64 bytes discarded before the information block, 128 drained after it"; empty for others.
std::string describeLinkEvent(const TraceEvent& event);

class TraceFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one line. Throws TraceFormatError when it is not an object of the trace's form.
TraceEvent parseTraceLine(const std::string& line);

// Every event of the stream, in order; blank lines are skipped. Throws TraceFormatError,
// naming the line, at the first line that is not one.
std::vector<TraceEvent> readTrace(std::istream& in);

// Reads the file at `path`. Throws std::runtime_error when it cannot be read.
std::vector<TraceEvent> readTraceFile(const std::string& path);

// "1255aa" <-> bytes. Throws TraceFormatError on an odd length or a non-hex digit.
Bytes bytesFromHex(const std::string& hex);
std::string hexText(const Bytes& bytes, const char* separator = " ");

}  // namespace quno::trace
