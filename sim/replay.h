// The instrument played from a recorded trace: each request it receives must be the one
// recorded next (kind and bytes); it gets the recorded answer after the recorded delay, and
// the instrument drops off or restarts where the recording did. At the first request that
// differs the replay notes where (event number, expected, received) and answers nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "trace/reading/trace_events.h"

namespace quno::sim {

// One request of the recording and what the instrument did about it.
struct RecordedExchange {
    enum class Then {
        Stays,     // on the bus
        Restarts,  // off the bus after it ("FWPU"), back after comeBackAfter
        DropsOff,  // off the bus after it (the host saw the port gone), back after comeBackAfter
    };
    uint64_t event = 0;  // trace event number of the request's write
    Bytes request;
    Bytes answer;                              // every byte that arrived for it, in order
    std::chrono::microseconds answerDelay{0};  // from the request's arrival to the answer
    Then then = Then::Stays;
    // Empty: it never came back within the recording.
    std::optional<std::chrono::milliseconds> comeBackAfter;
};

// The requests of a recorded trace in order. An answer is timed from the end of the write to
// the end of the read that completed it (to the middle of one that ran out of time). A
// write the host could not make because the port had gone is no request. The instrument is
// back from a restart or drop-off as of the last device change before the host's next
// successful open (at once when none was recorded); without such an open it stays off.
std::vector<RecordedExchange> replayScript(const std::vector<trace::TraceEvent>& events);

struct Divergence {
    uint64_t event = 0;    // trace event number of the request expected (or of the last one)
    std::string expected;  // "identify (12 55 aa 00 00)", or "nothing: the recording has ended"
    std::string received;  // the same form, for the bytes that arrived
};

// What is played and how far it got. Thread-safe.
class Replay {
public:
    explicit Replay(std::vector<RecordedExchange> script,
                    std::function<void(const Divergence&)> onDivergence = {});

    std::optional<Divergence> divergence() const;
    std::size_t played() const;
    std::size_t total() const;
    // True when every recorded request was received as recorded.
    bool complete() const;
    // One line: where it diverged, where the host stopped, or that all was played.
    std::string summary() const;

    // ---- For the replaying frame handler --------------------------------------------------
    // kNeedMore, kNoMatch never: the length of the next recorded request at the head of
    // `pending`, or all of `pending` once it differs (which records the divergence).
    std::size_t match(const Bytes& pending);
    // The exchange a matched frame plays; null when the replay has diverged.
    const RecordedExchange* take();
    // The host went quiet with `pending` short of the recorded request: a divergence.
    void quietWith(const Bytes& pending);

private:
    void diverge(Divergence divergence);

    mutable std::mutex mutex_;
    const std::vector<RecordedExchange> script_;
    std::function<void(const Divergence&)> onDivergence_;
    std::size_t next_ = 0;
    std::optional<Divergence> divergence_;
};

// "KIND (hex bytes)" for a request.
std::string describeRequest(const Bytes& request);

// An instrument that answers only what `replay` plays.
std::unique_ptr<Instrument> makeReplayInstrument(std::shared_ptr<Replay> replay);

}  // namespace quno::sim
