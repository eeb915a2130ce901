// Getting the link back in step after a typed exchange failed.
//
// The instrument answers in order, one answer per request, but its answers carry no sequence
// number: after an answer that came short or not at all, that answer (or the rest of it) may
// still come, however late, and be read as the answer to the next request. So a failure puts
// the open port's link out of step (PortSlot's LinkStep), and the next typed exchange first
// gets it back: it discards the input, sends identify and reads on until an answer equal to
// the information block held when the link went out of step has come, discarding everything
// before it; then it waits for one answer time of quiet line, which drains the answers to the
// identify requests of earlier resyncs that gave up. Only then is the link in step again.
// Nothing read while out of step is ever taken as an answer.
//
// In the boot loader there is no identify: while a burn runs, a failure drains the line
// instead (link/exchange.h), as a failed burn frame ends the burn anyway.
//
// Callers hold the instrument's apiLock.
#pragma once

#include <cstdint>

#include "core/port_slot.h"
#include "platform/platform.h"

namespace quno {

class Instrument;
struct Link;

// The identify answer is looked for for this many answer times after the request: of the
// identify answer, or of the exchange that failed when it is longer (a late answer holds up
// the identify answer behind it).
constexpr uint32_t kResyncAnswerTimes = 3;
// The quiet wait after it gives up when bytes keep coming for this many answer times.
constexpr uint32_t kResyncQuietLimitAnswerTimes = 5;

enum class ResyncOutcome {
    InStep,    // the held block came, and then the line was quiet for an answer time
    NotSent,   // the identify request did not go out whole
    NoAnswer,  // the held block did not come within the bounded time (or the port went away)
    NotQuiet,  // it came, but the line did not go quiet within the bound
};

const char* resyncOutcomeName(ResyncOutcome outcome);

// One resync on `port` towards `step`'s reference. It runs on the normal time-outs and puts
// timeoutsInForce() back on the port afterwards. Traced as a "resync" event.
ResyncOutcome resync(platform::SerialPort& port, const LinkStep& step);

// Before a request on `link`: true when it may go out. When its port is its instrument's open
// port, its link is out of step and no burn runs, this is a resync first, and true only when it
// got the link back in step (the link stays out of step otherwise). True for any other port.
bool readyToSend(const Link& link);

// As readyToSend, on `instrument`'s open port; true without one (nothing can be sent anyway).
bool readyToSend(Instrument& instrument);

// As readyToSend(instrument), for a burn's exchanges before "FWPS": the normal firmware still
// runs and answers identify, so the link is got back in step even though the burn runs (a
// late answer to an exchange before the burn would otherwise be read as the burn's).
bool readyToSendToFirmware(Instrument& instrument);

// After a request on `link` did not go out whole (`expected` -1) or its answer of `expected`
// bytes, due within `answerMs`, came short (`received`) or not at all: when its port is its
// instrument's open port, the link goes out of step, with the information block held now as
// the answer to look for (kept as it was when it is out of step already). Traced as an
// "out_of_step" event. True when the link recovers by a resync (no burn runs), false when the
// caller must drain instead.
bool putOutOfStep(const Link& link, int received, int expected, uint32_t answerMs);

}  // namespace quno
