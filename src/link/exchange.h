// The one exchange primitive: a request written whole, then its answer read whole within the
// answer time. Every typed exchange goes through it (identify, readout, block read / write /
// erase, LCM start and stop, the boot-loader frames, the information-block write-back); the
// raw commands do not, since their leftover reply bytes are documented to stay queued (they
// only get the link back in step first, link/resync.h).
//
// The link's integrity is the primitive's: the instrument's answers carry no sequence number,
// so an answer is the answer to the latest request only if nothing older can be in the way.
//  - Before a request goes out, whatever input is left over from earlier exchanges (bytes
//    past an answer, bytes nobody asked for, a late answer) is discarded: one purge of the
//    input queue, which leaves the tail of an earlier write (a settings frame) to go out.
//  - A request that did not go out whole, or an answer that came short or not at all, puts
//    the open port's link out of step, and the next exchange gets it back in step before it
//    sends its request (link/resync.h), so that an answer however late is discarded rather
//    than read as the answer to another request. When it cannot, it fails with nothing sent.
//  - While a burn runs (the boot loader has no identify), and on a port that is not the open
//    one (a search's candidate), a short or missing answer is drained instead: the line is
//    read until it has been quiet for the answer time, so an answer up to one answer time
//    late is discarded. A failed burn frame ends the burn.
// Only failures pay: a healthy exchange sends and waits for nothing more.
//
// No lock is taken: callers hold apiLock, or own the port (a search's candidate).
#pragma once

#include <cstdint>

#include "core/instrument.h"
#include "platform/platform.h"

namespace quno {

enum class ExchangeStatus {
    Answered,     // the request went out whole and at least the minimum of the answer came
    NoPort,       // no port is open: nothing was sent
    NotSent,      // the request did not go out whole: nothing was read
    NotAnswered,  // the answer came short or not at all (the link is out of step, or the
                  // line has been drained)
    OutOfStep,    // the link is out of step and could not be brought back: nothing was sent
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

// What an exchange runs on: a port, and the instrument it is handed for (its link's step
// state, its burn gate, its information block), or none for a bare port. Only the
// instrument's open port has a step state: on any other (a search's candidate) a short or
// missing answer is drained. The caller holds the instrument's lock, or owns the port.
struct Link {
    platform::SerialPort& port;
    Instrument* instrument = nullptr;
};

// Discards the input left over and writes the request. NotSent when it did not go out
// whole (the link is then out of step), else Answered (with received 0). It does not get the
// link back in step first: the burn's own frames use it, which do not.
ExchangeResult sendRequest(const Link& link, const uint8_t* request, int size);

// Reads the answer, bounded by the port's read time-out, which must be `answerMs` (the normal
// time-outs, or a PortTimeoutsScope). Reads on while fewer than the minimum have come and the
// answer time has not run out, for a port whose reads end at an interval. Short of the
// minimum: the link goes out of step, or the line is drained (see above), and NotAnswered is
// returned.
ExchangeResult awaitAnswer(const Link& link, const AnswerBuffer& answer, uint32_t answerMs);

// Gets the link back in step when it is out of step (OutOfStep when it cannot), then
// sendRequest, then awaitAnswer (an answer of size 0 reads nothing).
ExchangeResult exchange(const Link& link, const uint8_t* request, int requestSize,
                        const AnswerBuffer& answer, uint32_t answerMs);

// The same on the instrument's open port; NoPort when none is open. The port is held for
// the whole exchange, whoever closes it meanwhile.
ExchangeResult exchange(Instrument& instrument, const uint8_t* request, int requestSize,
                        const AnswerBuffer& answer, uint32_t answerMs)
    QUNO_REQUIRES(instrument.apiLock);

// Drains the line until a read within the port's read time-out (`answerMs`) stays empty, or
// for at most kDrainLimitAnswerTimes answer times when bytes keep coming. After a failure
// while a burn runs, or on a search's candidate.
void drainLine(platform::SerialPort& port, uint32_t answerMs);
constexpr uint32_t kDrainLimitAnswerTimes = 5;

}  // namespace quno
