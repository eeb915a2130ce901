/*
 * Turns a recorded trace into a script of requests, answers and timing, and plays it back through
 * an instrument. ScriptBuilder folds the events into exchanges: a request, the bytes read after
 * it, and whether the instrument then left the bus. At play time ReplayHandler lets the shared
 * Replay compare the pending bytes with the next exchange, then takes that exchange for its
 * answer. The first mismatch, or a host going quiet partway through a request, is kept as the
 * divergence; from then on bytes are claimed but not answered.
 */
#include "sim/replay.h"

#include <algorithm>

#include "link/frame_kinds.h"
#include "trace/reading/frame_kinds.h"

namespace quno::sim {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Builds the script event by event.
class ScriptBuilder {
public:
    // Events must come in recorded order, since each one is read against the state left by those
    // before it. Device changes and successful opens count only while the instrument is off the
    // bus.
    void add(const trace::TraceEvent& event) {
        if (event.event == "write")
            write(event);
        else if (event.event == "read")
            read(event);
        else if (event.event == "device_change" && offAt_)
            lastChangeAt_ = event.timeMicros;
        else if (event.event == "timeouts")
            readIntervalMicros_ = 1000 * uint64_t(intervalMsOf(event));
        else if (event.event == "open" && event.ok && offAt_)
            backOnBus();
    }

    std::vector<RecordedExchange> finish() { return std::move(script_); }

private:
    void write(const trace::TraceEvent& event) {
        // A write that moved nothing because the device was gone is no request; it dates the
        // drop-off of the request before it.
        if (event.outcome == "gone" && event.moved == 0) {
            goesOff(RecordedExchange::Then::DropsOff, event.timeMicros);
            return;
        }
        RecordedExchange exchange;
        exchange.event = event.number;
        exchange.request = event.bytes;
        script_.push_back(std::move(exchange));
        writeEnd_ = event.timeMicros + event.durationMicros;
        answered_ = false;
        // Compares addresses: a request is a restart when the lookup yields the very table entry
        // of that kind. The time off the bus then counts from the end of the write.
        if (frames::kindOfRequest(event.bytes.data(), event.bytes.size()) ==
            &frames::frameKind(frames::KindId::Restart))
            goesOff(RecordedExchange::Then::Restarts, writeEnd_);
    }

    void read(const trace::TraceEvent& event) {
        if (script_.empty()) return;  // bytes nobody asked for yet
        RecordedExchange& exchange = script_.back();
        if (event.moved > 0) {
            if (!answered_) {
                // A complete read ended as its last byte came, one that the quiet line ended
                // one interval after them; one that ran out of time got its bytes somewhere
                // in between.
                const uint64_t end = event.timeMicros + event.durationMicros;
                // Example: the write ended at 1000 and a read began at 1200 and lasted 5000, so it
                // ended at 6200. If complete, the delay is 5200; if ended by a 2000 interval, the
                // bytes came at 4200 and the delay is 3200; with no interval set, the midpoint
                // 3700 gives 2700.
                uint64_t arrived = event.timeMicros + event.durationMicros / 2;
                if (event.outcome == "complete")
                    arrived = end;
                else if (readIntervalMicros_ != 0 && event.durationMicros > readIntervalMicros_)
                    arrived = end - readIntervalMicros_;
                // The times are unsigned, so an arrival before the end of the write must become 0
                // rather than wrap. Only the first read with bytes sets the delay; later ones just
                // extend the answer.
                exchange.answerDelay = microseconds(arrived > writeEnd_ ? arrived - writeEnd_ : 0);
                answered_ = true;
            }
            const auto moved = static_cast<std::size_t>(event.moved);
            exchange.answer.insert(exchange.answer.end(), event.bytes.begin(),
                                   event.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(moved, event.bytes.size())));
        }
        if (event.outcome == "gone")
            goesOff(RecordedExchange::Then::DropsOff, event.timeMicros + event.durationMicros);
    }

    // The instrument left the bus after the last request (once: later failures follow it).
    void goesOff(RecordedExchange::Then then, uint64_t at) {
        // The first sign of leaving wins, so a restart is not turned into a plain drop-off by the
        // failed reads that follow it. Earlier device changes are forgotten, as they cannot mark
        // the return.
        if (script_.empty() || offAt_) return;
        RecordedExchange& exchange = script_.back();
        if (exchange.then != RecordedExchange::Then::Stays) return;
        exchange.then = then;
        offAt_ = at;
        lastChangeAt_.reset();
    }

    void backOnBus() {
        // The last device change before the successful open dates the return; without one the time
        // away is 0. Off at 2000000 and last changed at 3500700 gives 1500 ms, the rest being cut
        // off. Needs offAt_ to be set, which add() checks.
        const uint64_t back = lastChangeAt_.value_or(*offAt_);
        // Searches backwards because requests may have been recorded after the one that took the
        // instrument off the bus.
        for (auto it = script_.rbegin(); it != script_.rend(); ++it) {
            if (it->then == RecordedExchange::Then::Stays) continue;
            it->comeBackAfter = std::chrono::duration_cast<milliseconds>(
                microseconds(back > *offAt_ ? back - *offAt_ : 0));
            break;
        }
        offAt_.reset();
    }

    std::vector<RecordedExchange> script_;
    static int64_t intervalMsOf(const trace::TraceEvent& event) {
        const auto it = event.numbers.find("interval_ms");
        return it == event.numbers.end() ? 0 : it->second;
    }

    uint64_t writeEnd_ = 0;
    uint64_t readIntervalMicros_ = 0;  // the port's read interval time-out now
    bool answered_ = false;
    std::optional<uint64_t> offAt_;  // when the instrument left the bus, while it is off
    std::optional<uint64_t> lastChangeAt_;
};

// The first request that arrived, without the ones queued behind it: what a divergence is
// said of.
Bytes headRequest(const Bytes& pending) {
    return Bytes(pending.begin(),
                 pending.begin() + static_cast<std::ptrdiff_t>(trace::headRequestLength(pending)));
}

// The replay's only frame handler: it claims whatever arrives, frame by recorded frame.
class ReplayHandler final : public FrameHandler {
public:
    explicit ReplayHandler(std::shared_ptr<Replay> replay) : replay_(std::move(replay)) {}

    const char* kind() const override { return "replay"; }

    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return replay_->match(pending);
    }

    std::optional<Bytes> answer(const Bytes&, InstrumentState& state) override {
        // Cleared first, so a frame without an exchange does not inherit the delay of the one
        // before.
        delay_ = {};
        const RecordedExchange* exchange = replay_->take();
        if (exchange == nullptr) return std::nullopt;
        delay_ = exchange->answerDelay;
        // Set before the check for an empty answer, because a request may take the instrument off
        // the bus without being answered.
        if (exchange->then != RecordedExchange::Then::Stays)
            state.restart = RestartRequest{true, exchange->comeBackAfter};
        if (exchange->answer.empty()) return std::nullopt;
        return exchange->answer;
    }

    microseconds answerDelay() const override { return delay_; }

private:
    std::shared_ptr<Replay> replay_;
    microseconds delay_{0};
};

// Takes what the host left short of a recorded request when it went quiet.
class QuietHandler final : public FrameHandler {
public:
    explicit QuietHandler(std::shared_ptr<Replay> replay) : replay_(std::move(replay)) {}
    const char* kind() const override { return "replay"; }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return pending.size();
    }
    std::optional<Bytes> answer(const Bytes& frame, InstrumentState&) override {
        // Returns no answer; the leftover bytes serve only to record the divergence.
        replay_->quietWith(frame);
        return std::nullopt;
    }

private:
    std::shared_ptr<Replay> replay_;
};

}  // namespace

std::vector<RecordedExchange> replayScript(const std::vector<trace::TraceEvent>& events) {
    ScriptBuilder builder;
    for (const trace::TraceEvent& event : events) builder.add(event);
    return builder.finish();
}

std::string describeRequest(const Bytes& request) {
    const trace::FrameKind kind = trace::requestKind(request);
    return kind.kind + (kind.detail.empty() ? "" : " " + kind.detail) + " (" +
           trace::hexText(request) + ")";
}

Replay::Replay(std::vector<RecordedExchange> script,
               std::function<void(const Divergence&)> onDivergence)
    : script_(std::move(script)), onDivergence_(std::move(onDivergence)) {}

// Compares only as many bytes as both sides have. With 4 bytes expected, 2 matching ones ask for
// more, while 6 pending ones claim 4 and leave 2 for the next exchange. After a divergence
// everything pending is claimed, so nothing piles up.
std::size_t Replay::match(const Bytes& pending) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (divergence_) return pending.size();
    if (next_ == script_.size()) {
        // With an empty script there is no last event to name, so the divergence carries event 0.
        diverge({script_.empty() ? 0 : script_.back().event, "nothing: the recording has ended",
                 describeRequest(headRequest(pending))});
        return pending.size();
    }
    const Bytes& expected = script_[next_].request;
    const std::size_t common = std::min(pending.size(), expected.size());
    if (!std::equal(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(common),
                    expected.begin())) {
        diverge({script_[next_].event, describeRequest(expected),
                 describeRequest(headRequest(pending))});
        return pending.size();
    }
    return pending.size() < expected.size() ? FrameHandler::kNeedMore : expected.size();
}

// Moves on to the next exchange, so call it once per matched frame. Null means that match()
// claimed the bytes because of a divergence. The pointer stays usable after the lock is released,
// as nothing here alters the script once it is built.
const RecordedExchange* Replay::take() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (divergence_ || next_ == script_.size()) return nullptr;
    return &script_[next_++];
}

void Replay::quietWith(const Bytes& pending) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Keeps the first divergence, and past the end of the script there is no expected request to
    // report.
    if (divergence_ || next_ == script_.size()) return;
    diverge({script_[next_].event, describeRequest(script_[next_].request),
             describeRequest(pending) + ", then nothing more"});
}

// The caller must hold mutex_. The listener therefore runs under that lock and must not call back
// into methods that take it, such as summary() or played().
void Replay::diverge(Divergence divergence) {
    divergence_ = std::move(divergence);
    if (onDivergence_) onDivergence_(*divergence_);
}

std::optional<Divergence> Replay::divergence() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return divergence_;
}

std::size_t Replay::played() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return next_;
}

std::size_t Replay::total() const { return script_.size(); }

// True for an empty script from the start, until a byte arrives and diverges.
bool Replay::complete() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !divergence_ && next_ == script_.size();
}

std::string Replay::summary() const {
    // Reads next_ directly because played() would lock the same mutex again.
    std::lock_guard<std::mutex> guard(mutex_);
    std::string counts = std::to_string(next_) + " of " + std::to_string(script_.size()) +
                         " recorded requests played";
    if (divergence_)
        return "diverged at event " + std::to_string(divergence_->event) + ": expected " +
               divergence_->expected + ", received " + divergence_->received + " (" + counts + ")";
    if (next_ < script_.size())
        return "the host stopped before event " + std::to_string(script_[next_].event) + ", " +
               describeRequest(script_[next_].request) + " (" + counts + ")";
    return counts;
}

std::unique_ptr<Instrument> makeReplayInstrument(std::shared_ptr<Replay> replay) {
    auto instrument = std::make_unique<Instrument>();
    // Both handlers share one Replay, so the idle handler sees the position the other has reached.
    // A caller that keeps its own pointer can query the outcome afterwards.
    instrument->addHandler(std::make_unique<ReplayHandler>(replay));
    instrument->setIdleHandler(std::make_unique<QuietHandler>(std::move(replay)));
    return instrument;
}

}  // namespace quno::sim
