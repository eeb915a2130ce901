// The simulated instrument: a pure protocol engine, bytes in and answers out. It knows nothing
// of ports or threads; a driver (pty_driver.h) serves it on a pseudo-terminal.
//
// Frames are recognised by FrameHandlers, one per kind of frame. Bytes that no handler claims
// are taken as a raw command once the host has been quiet for a moment (flushIdle).
// Every frame is recorded in the frame log with its arrival time and, once the driver has
// sent it, the time its answer went out.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/instrument_state.h"

namespace quno::sim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One frame as the instrument received it.
struct ReceivedFrame {
    std::string kind;
    Bytes bytes;
    Clock::time_point arrival;
    std::optional<Clock::time_point> answerSent;  // set by the driver
};

// Bytes for the driver to send, no earlier than `delay` after the frame arrived.
struct Answer {
    Bytes bytes;
    std::chrono::microseconds delay{0};
    std::size_t frameIndex = 0;  // in the frame log; unasked bytes carry SIZE_MAX
};

// When the answers go out: in the order of their frames, as the instrument works through its
// requests one after the other. An answer is due its delay after its frame arrived, but never
// before `spacing` after the answer to the frame before, so a late answer holds up those after
// it, and requests queued behind it are answered `spacing` apart.
class AnswerOrder {
public:
    Clock::time_point due(Clock::time_point arrival, std::chrono::microseconds delay,
                          std::chrono::microseconds spacing) {
        last_ = std::max(arrival + delay, last_ + spacing);
        return last_;
    }

private:
    Clock::time_point last_{};
};

// Bytes a driver sends at `due`: a whole answer, or one packet of one.
struct TimedAnswer {
    Clock::time_point due;
    Answer answer;
};

// How a full-speed USB device's bulk IN endpoint lets answers out: the host collects at most
// one packet of up to 64 bytes from it each 1 ms frame, so an answer leaves on a frame
// boundary, and one of more than 64 bytes over as many frames as it has packets. The host
// takes a request in one frame and collects its answer in a later one, so a request and its
// answer take at least one frame: a host that waits for each answer before its next request
// makes at most one exchange a frame. The frames are the steady clock's whole milliseconds.
class UsbPacing {
public:
    static constexpr std::chrono::microseconds kFrame{1000};
    static constexpr std::size_t kPacketSize = 64;

    // The first frame boundary after `t`; one frame after it when `t` is a boundary itself.
    static Clock::time_point frameAfter(Clock::time_point t);

    // The packets of `answer`, ready to go at `ready`, in order, each due on a boundary of
    // its own: the first on the first boundary after `ready` whose frame no packet before it
    // took, the others in the frames after that one. The last packet carries the answer's
    // frame index and the others SIZE_MAX, so that the log has the answer sent once its last
    // byte is.
    std::vector<TimedAnswer> packets(Clock::time_point ready, Answer answer);

private:
    Clock::time_point nextFree_{};  // the first frame no packet has taken
};

// When a driver sends each answer: in order (AnswerOrder) and, while the instrument is paced
// as a USB device, in packets on frame boundaries (UsbPacing).
class AnswerTiming {
public:
    // Queues the answer to a frame taken at `arrival`.
    void schedule(std::vector<TimedAnswer>& queue, Clock::time_point arrival, Answer answer,
                  std::chrono::microseconds spacing, bool usbPacing);

private:
    AnswerOrder order_;
    UsbPacing pacing_;
};

// A misbehaviour applied to the answers of one kind of frame (empty kind: every kind).
struct AnswerFault {
    enum class Kind {
        Silent,    // no answer at all
        Short,     // only the first `length` bytes
        Late,      // sent `delay` after the frame
        Garbage,   // same length, every byte inverted
        Trailing,  // the answer followed by `length` bytes nobody asked for (0xEE)
    };
    Kind kind = Kind::Silent;
    std::string frameKind;
    std::size_t length = 0;
    std::chrono::milliseconds delay{0};
    int remaining = -1;  // answers it still applies to; -1: all
    int skip = 0;        // answers of its kind it lets pass untouched before it applies
};

// Claims one kind of frame from the head of the pending bytes and answers it.
class FrameHandler {
public:
    static constexpr std::size_t kNoMatch = 0;
    static constexpr std::size_t kNeedMore = static_cast<std::size_t>(-1);

    virtual ~FrameHandler() = default;
    virtual const char* kind() const = 0;

    // kNoMatch when the pending bytes do not start a frame of this kind, kNeedMore when they
    // start one that is not complete yet, else the length of the frame at their head.
    virtual std::size_t match(const Bytes& pending, const InstrumentState& state) const = 0;

    // The answer to one whole frame; nullopt when this frame gets none.
    virtual std::optional<Bytes> answer(const Bytes& frame, InstrumentState& state) = 0;

    // How long after its frame arrived the answer just given goes out (a fault may change
    // it). At once, unless the handler plays a recorded conversation with its own timing.
    virtual std::chrono::microseconds answerDelay() const { return {}; }
};

class Instrument {
public:
    explicit Instrument(InstrumentState initial = InstrumentState{});

    // Adds a handler; handlers are asked in the order they were added.
    void addHandler(std::unique_ptr<FrameHandler> handler);
    // The kinds of frame it answers, as faults name them: each handler's, then "raw".
    std::vector<std::string> frameKinds() const;

    // Replaces what takes the bytes left unclaimed once the host has been quiet (by default
    // a raw command answered with the programmed reply). Its match() is not asked.
    void setIdleHandler(std::unique_ptr<FrameHandler> handler);

    // Bytes from the host, arrived at `now`. Returns the answers to send, in order.
    std::vector<Answer> receive(const uint8_t* data, std::size_t length, Clock::time_point now);

    // The host has been quiet: bytes no handler claimed are one raw command.
    std::vector<Answer> flushIdle(Clock::time_point now);
    bool hasPendingBytes() const;

    // Called by the driver once an answer's last byte has gone out.
    void noteAnswerSent(std::size_t frameIndex, Clock::time_point when);

    // ---- Test controls (thread-safe) --------------------------------------------------------
    void addFault(AnswerFault fault);
    void clearFaults();
    // Drops off the bus once `frames` more frames have been received (0: at the next).
    void dropOffAfterFrames(std::size_t frames);
    // How long the instrument takes for each request when requests queue up behind a late
    // answer (default 0: it answers them all at once).
    void setAnswerSpacing(std::chrono::milliseconds spacing);
    std::chrono::milliseconds answerSpacing() const;
    // Whether the answers leave as a full-speed USB device sends them (UsbPacing): on 1 ms
    // frame boundaries, in packets of 64 bytes. Off by default: each answer goes out whole,
    // as soon as it is due. Bytes sent unasked are never paced.
    void setUsbPacing(bool on);
    bool usbPacing() const;
    // Queues bytes that the instrument sends without being asked.
    void sendUnasked(Bytes bytes);
    // Takes the unasked bytes queued so far (for the driver).
    Bytes takeUnasked();

    bool offBus() const;

    // After a restart took the instrument off the bus: how long until it comes back; empty
    // when it is on the bus, or off it for good.
    std::optional<std::chrono::milliseconds> pendingReturn() const;
    // Back on the bus after a restart: running its firmware, nothing pending, no drop-off
    // scheduled.
    void comeBackOnBus();
    std::vector<ReceivedFrame> frameLog() const;
    std::vector<ReceivedFrame> framesOfKind(const std::string& kind) const;
    void clearFrameLog();
    // Keeps only the latest `frames` frames in the log (default: every frame), so that an
    // instrument served for hours holds bounded memory. Frame indexes keep counting.
    void limitFrameLog(std::size_t frames);

    // Runs `change` on the instrument's state under its lock.
    template <typename F>
    auto withState(F&& change) {
        std::lock_guard<std::mutex> guard(mutex_);
        return change(state_);
    }
    InstrumentState stateCopy() const;

private:
    std::vector<Answer> takeFrames(Clock::time_point now);
    Answer deliver(std::size_t frameIndex, FrameHandler* handler, const Bytes& frame);
    void applyFaults(const std::string& kind, Answer& answer, bool& silent);

    mutable std::mutex mutex_;
    InstrumentState state_;
    std::vector<std::unique_ptr<FrameHandler>> handlers_;
    std::unique_ptr<FrameHandler> rawHandler_;
    Bytes pending_;
    std::size_t logFrame(ReceivedFrame frame);  // returns its frame index

    std::deque<ReceivedFrame> log_;
    std::size_t firstLoggedIndex_ = 0;  // frame index of log_.front()
    std::size_t logLimit_ = SIZE_MAX;
    std::vector<AnswerFault> faults_;
    std::chrono::milliseconds answerSpacing_{0};
    bool usbPacing_ = false;
    std::optional<std::size_t> framesUntilDrop_;
    bool offBus_ = false;
    std::optional<std::chrono::milliseconds> pendingReturn_;
    Bytes unasked_;
};

// An instrument with every frame handler of the real one installed.
std::unique_ptr<Instrument> makeInstrument(InstrumentState initial = InstrumentState{});

}  // namespace quno::sim
