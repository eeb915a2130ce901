// The one exchange primitive: a request written whole, then its answer read whole within the
// answer time. Every typed exchange goes through it (identify, readout, block read / write /
// erase, LCM start and stop, the boot-loader frames, the information-block write-back); the
// raw commands do not, since their leftover reply bytes are documented to stay queued.
//
// The link's integrity is the primitive's: the instrument's answers carry no sequence number,
// so an answer is the answer to the latest request only if nothing older can be in the way.
//  - Before a request goes out, whatever input is left over from earlier exchanges (bytes
//    past an answer, bytes nobody asked for, a late answer) is discarded: one purge of the
//    input queue, which leaves the tail of an earlier write (a settings frame) to go out.
//  - After an answer that came short or not at all, the line is drained until it has been
//    quiet for the answer time, so that an answer up to one answer time late is discarded
//    rather than read as the answer to the next request. Only failures pay for it.
// An answer later than that can still be mistaken for the next one.
//
// No lock is taken: callers hold apiLock, or own the port (a search's candidate).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace quno {

enum class ExchangeStatus {
    Answered,     // the request went out whole and at least the minimum of the answer came
    NoPort,       // no port is open: nothing was sent
    NotSent,      // the request did not go out whole: nothing was read
    NotAnswered,  // the answer came short or not at all (the line has been drained)
};

struct ExchangeResult {
    ExchangeStatus status;
    int received;  // answer bytes read, 0..answer size
    bool answered() const { return status == ExchangeStatus::Answered; }
};

// What the primitive reads: up to `size` bytes into `data`; fewer than `minimum` is a failure.
struct AnswerBuffer {
    uint8_t* data;
    int size;
    int minimum;
};

// A whole answer of `size` bytes.
inline AnswerBuffer wholeAnswer(uint8_t* data, int size) { return {data, size, size}; }

// Discards the input left over and writes the request. NotSent when it did not go out
// whole, else Answered (with received 0).
ExchangeResult sendRequest(platform::SerialPort& port, const uint8_t* request, int size);

// Reads the answer, bounded by the port's read time-out, which must be `answerMs` (the normal
// time-outs, or a PortTimeoutsScope). Reads on while fewer than the minimum have come and the
// answer time has not run out, for a port whose reads end at an interval. Short of the
// minimum: the line is drained (see above) and NotAnswered returned.
ExchangeResult awaitAnswer(platform::SerialPort& port, const AnswerBuffer& answer,
                           uint32_t answerMs);

// sendRequest, then awaitAnswer (an answer of size 0 reads nothing).
ExchangeResult exchange(platform::SerialPort& port, const uint8_t* request, int requestSize,
                        const AnswerBuffer& answer, uint32_t answerMs);

// The same on the instrument's open port; NoPort when none is open. The port is held for
// the whole exchange, whoever closes it meanwhile.
ExchangeResult exchange(const uint8_t* request, int requestSize, const AnswerBuffer& answer,
                        uint32_t answerMs);

// Drains the line until a read within the port's read time-out (`answerMs`) stays empty, or
// for at most kDrainLimitAnswerTimes answer times when bytes keep coming.
void drainLine(platform::SerialPort& port, uint32_t answerMs);
constexpr uint32_t kDrainLimitAnswerTimes = 5;

}  // namespace quno
