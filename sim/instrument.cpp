/*
 * Cuts the bytes of the host into frames, has a handler answer each and bends the answers as the
 * faults say. receive() cuts off what the added handlers claim, flushIdle() gives the rest to the
 * idle handler, and both log the frame before deliver() answers it. The public methods of
 * Instrument lock its mutex, which is not recursive, so the private ones rely on the lock of their
 * caller and a handler must not call back into the engine. The timing classes stand apart: a
 * driver uses them to place returned answers in its own queue, then reports the sending through
 * noteAnswerSent().
 */
#include "sim/instrument.h"

#include <algorithm>

namespace quno::sim {

namespace {

// Whatever no other handler claims: a raw command, answered with the programmed reply.
class RawCommandHandler final : public FrameHandler {
public:
    const char* kind() const override { return "raw"; }
    std::size_t match(const Bytes& pending, const InstrumentState&) const override {
        return pending.size();
    }
    std::optional<Bytes> answer(const Bytes&, InstrumentState& state) override {
        if (state.rawReply.empty()) return std::nullopt;
        return state.rawReply;
    }
};

}  // namespace

InfoBlock makeInfoBlock(uint8_t version1, uint8_t version2) {
    InfoBlock block{};
    // Filler runs from 0x30 to 0x6F and goes in first, since the fixed bytes below overwrite parts
    // of it.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x30 + i);
    block[0] = 0xA5;
    block[5] = 0x5A;
    block[6] = 0x4B;
    block[7] = 0x51;
    block[14] = version1;
    block[15] = version2;
    return block;
}

Clock::time_point UsbPacing::frameAfter(Clock::time_point t) {
    // The division drops the part of a frame already begun: 5.3 ms gives 5 and so the boundary at
    // 6 ms, and exactly 5 ms gives 6 ms as well.
    const auto framesBefore = t.time_since_epoch() / kFrame;
    return Clock::time_point((framesBefore + 1) * kFrame);
}

std::vector<TimedAnswer> UsbPacing::packets(Clock::time_point ready, Answer answer) {
    std::vector<TimedAnswer> packets;
    const std::size_t total = answer.bytes.size();
    // With nothing sent before, 150 bytes ready at 5.3 ms go as 64, 64 and 22 bytes at 6, 7 and 8
    // ms, leaving nextFree_ at 9 ms. An answer ready at 6.5 ms then starts at 9 ms, not 7.
    Clock::time_point at = std::max(frameAfter(ready), nextFree_);
    for (std::size_t offset = 0; offset < total; offset += kPacketSize) {
        const std::size_t end = std::min(total, offset + kPacketSize);
        Answer packet;
        packet.bytes.assign(answer.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                            answer.bytes.begin() + static_cast<std::ptrdiff_t>(end));
        packet.frameIndex = end == total ? answer.frameIndex : SIZE_MAX;
        packets.push_back({at, std::move(packet)});
        at += kFrame;
    }
    // An empty answer has no packets and must not use up a frame.
    if (!packets.empty()) nextFree_ = at;
    return packets;
}

void AnswerTiming::schedule(std::vector<TimedAnswer>& queue, Clock::time_point arrival,
                            Answer answer, std::chrono::microseconds spacing, bool usbPacing) {
    // The delay is used up here; pacing only moves the result on to frame boundaries, so spacing
    // holds between due times, not between packets.
    const Clock::time_point due = order_.due(arrival, answer.delay, spacing);
    if (!usbPacing) {
        queue.push_back({due, std::move(answer)});
        return;
    }
    for (TimedAnswer& packet : pacing_.packets(due, std::move(answer)))
        queue.push_back(std::move(packet));
}

Instrument::Instrument(InstrumentState initial)
    : state_(std::move(initial)), rawHandler_(std::make_unique<RawCommandHandler>()) {}

// The last entry is what the current idle handler calls itself, which need not be "raw" after
// setIdleHandler().
std::vector<std::string> Instrument::frameKinds() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> kinds;
    for (const auto& handler : handlers_) kinds.emplace_back(handler->kind());
    kinds.emplace_back(rawHandler_->kind());
    return kinds;
}

void Instrument::addHandler(std::unique_ptr<FrameHandler> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    handlers_.push_back(std::move(handler));
}

// The handler must not be null, as frameKinds() and flushIdle() call it unchecked.
void Instrument::setIdleHandler(std::unique_ptr<FrameHandler> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    rawHandler_ = std::move(handler);
}

std::vector<Answer> Instrument::receive(const uint8_t* data, std::size_t length,
                                        Clock::time_point now) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Bytes that arrive off the bus are dropped, not kept for the return.
    if (offBus_) return {};
    pending_.insert(pending_.end(), data, data + length);
    return takeFrames(now);
}

// Cuts whole frames off the head of the pending bytes while some handler claims them.
std::vector<Answer> Instrument::takeFrames(Clock::time_point now) {
    std::vector<Answer> answers;
    // deliver() may take the instrument off the bus, so this is checked before each frame; the
    // bytes behind that frame then stay unanswered until comeBackOnBus() discards them.
    while (!pending_.empty() && !offBus_) {
        FrameHandler* claimant = nullptr;
        std::size_t frameLength = 0;
        bool needMore = false;
        // The first handler that does not say kNoMatch decides. One that needs more bytes also
        // keeps later handlers from being asked, so the order of adding matters where kinds share
        // a beginning.
        for (auto& handler : handlers_) {
            const std::size_t n = handler->match(pending_, state_);
            if (n == FrameHandler::kNoMatch) continue;
            if (n == FrameHandler::kNeedMore) {
                needMore = true;
                break;
            }
            claimant = handler.get();
            frameLength = std::min(n, pending_.size());
            break;
        }
        if (claimant == nullptr || needMore) break;  // wait for more bytes, or the idle flush

        // The frame leaves the pending bytes before it is answered, and the next pass matches the
        // rest against the state this answer leaves behind.
        Bytes frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frameLength));
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(frameLength));
        const std::size_t index =
            logFrame(ReceivedFrame{claimant->kind(), frame, now, std::nullopt});
        Answer answer = deliver(index, claimant, frame);
        // A frame without an answer stays in the log, with answerSent unset.
        if (!answer.bytes.empty()) answers.push_back(std::move(answer));
    }
    return answers;
}

std::vector<Answer> Instrument::flushIdle(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (offBus_ || pending_.empty()) return {};
    std::vector<Answer> answers;
    Bytes frame;
    // Takes everything pending as one frame, including the start of a frame whose handler was
    // still waiting for more.
    frame.swap(pending_);
    const std::size_t index =
        logFrame(ReceivedFrame{rawHandler_->kind(), frame, now, std::nullopt});
    Answer answer = deliver(index, rawHandler_.get(), frame);
    if (!answer.bytes.empty()) answers.push_back(std::move(answer));
    return answers;
}

bool Instrument::hasPendingBytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !pending_.empty();
}

// Answers one logged frame, then counts it towards a pending drop-off.
Answer Instrument::deliver(std::size_t frameIndex, FrameHandler* handler, const Bytes& frame) {
    Answer answer;
    answer.frameIndex = frameIndex;
    std::optional<Bytes> reply = handler->answer(frame, state_);
    bool silent = !reply.has_value();
    if (reply) answer.bytes = std::move(*reply);
    // Read after answer(), because it belongs to the answer just given, and before the faults,
    // because a Late fault replaces it.
    answer.delay = handler->answerDelay();
    applyFaults(handler->kind(), answer, silent);
    // Cleared only after all faults have run, so silence wins even if a later Trailing fault added
    // bytes.
    if (silent) answer.bytes.clear();

    if (state_.restart.requested) {
        offBus_ = true;
        pendingReturn_ = state_.restart.comeBackAfter;
        // Resetting the request makes it act once; otherwise the first frame after the return
        // would restart the instrument again.
        state_.restart = RestartRequest{};
    }

    if (framesUntilDrop_) {
        // After dropOffAfterFrames(2) two frames are answered as the count goes 2, 1, 0; the third
        // takes the instrument off the bus and loses its answer. Frames that get no answer count
        // too.
        if (*framesUntilDrop_ == 0) {
            offBus_ = true;
            answer.bytes.clear();
        } else {
            --*framesUntilDrop_;
        }
    }
    return answer;
}

void Instrument::applyFaults(const std::string& kind, Answer& answer, bool& silent) {
    // Faults apply in the order they were added, each to what the one before left. With skip 1 and
    // remaining 2, the first matching frame passes, the next two are hit, and the spent fault
    // stays listed without effect. A negative remaining is not counted down, so it does not run
    // out.
    for (AnswerFault& fault : faults_) {
        if (fault.remaining == 0) continue;
        if (!fault.frameKind.empty() && fault.frameKind != kind) continue;
        if (fault.skip > 0) {
            --fault.skip;
            continue;
        }
        if (fault.remaining > 0) --fault.remaining;
        switch (fault.kind) {
            case AnswerFault::Kind::Silent: silent = true; break;
            case AnswerFault::Kind::Short:
                // Only shortens: an answer already within the length stays as it is.
                if (answer.bytes.size() > fault.length) answer.bytes.resize(fault.length);
                if (answer.bytes.empty()) silent = true;
                break;
            case AnswerFault::Kind::Late: answer.delay = fault.delay; break;
            case AnswerFault::Kind::Garbage:
                for (uint8_t& byte : answer.bytes) byte = static_cast<uint8_t>(~byte);
                break;
            case AnswerFault::Kind::Trailing:
                // Trailing bytes need an answer to follow; a frame without one must not gain one
                // here.
                if (!answer.bytes.empty())
                    answer.bytes.insert(answer.bytes.end(), fault.length, 0xEE);
                break;
        }
    }
}

void Instrument::noteAnswerSent(std::size_t frameIndex, Clock::time_point when) {
    std::lock_guard<std::mutex> guard(mutex_);
    // With firstLoggedIndex_ 10 and 5 entries, indexes 10 to 14 are found. The first test keeps
    // the unsigned subtraction from wrapping for frames already dropped, and the second turns away
    // the SIZE_MAX of a packet that is not the last.
    if (frameIndex >= firstLoggedIndex_ && frameIndex - firstLoggedIndex_ < log_.size())
        log_[frameIndex - firstLoggedIndex_].answerSent = when;
}

void Instrument::addFault(AnswerFault fault) {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.push_back(std::move(fault));
}

void Instrument::clearFaults() {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.clear();
}

void Instrument::dropOffAfterFrames(std::size_t frames) {
    std::lock_guard<std::mutex> guard(mutex_);
    framesUntilDrop_ = frames;
}

void Instrument::setAnswerSpacing(std::chrono::milliseconds spacing) {
    std::lock_guard<std::mutex> guard(mutex_);
    answerSpacing_ = spacing;
}

std::chrono::milliseconds Instrument::answerSpacing() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return answerSpacing_;
}

void Instrument::setUsbPacing(bool on) {
    std::lock_guard<std::mutex> guard(mutex_);
    usbPacing_ = on;
}

bool Instrument::usbPacing() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return usbPacing_;
}

void Instrument::sendUnasked(Bytes bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    unasked_.insert(unasked_.end(), bytes.begin(), bytes.end());
}

Bytes Instrument::takeUnasked() {
    std::lock_guard<std::mutex> guard(mutex_);
    Bytes taken;
    // The swap empties the queue under the lock, so each byte is handed out once.
    taken.swap(unasked_);
    return taken;
}

bool Instrument::offBus() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return offBus_;
}

std::optional<std::chrono::milliseconds> Instrument::pendingReturn() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return offBus_ ? pendingReturn_ : std::nullopt;
}

void Instrument::comeBackOnBus() {
    std::lock_guard<std::mutex> guard(mutex_);
    offBus_ = false;
    pendingReturn_.reset();
    // A drop-off leaves the count at 0, which would take the instrument off again at its next
    // frame. Faults, spacing and the log survive the return.
    framesUntilDrop_.reset();
    pending_.clear();
    state_.mode = Mode::Normal;
}

std::size_t Instrument::logFrame(ReceivedFrame frame) {
    log_.push_back(std::move(frame));
    while (log_.size() > logLimit_) {
        log_.pop_front();
        ++firstLoggedIndex_;
    }
    // Holds even with a limit of 0: the first frame is logged and dropped at once,
    // firstLoggedIndex_ becomes 1, and 1 + 0 - 1 gives index 0.
    return firstLoggedIndex_ + log_.size() - 1;
}

std::vector<ReceivedFrame> Instrument::frameLog() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return {log_.begin(), log_.end()};
}

std::vector<ReceivedFrame> Instrument::framesOfKind(const std::string& kind) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<ReceivedFrame> frames;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(frames),
                 [&](const ReceivedFrame& frame) { return frame.kind == kind; });
    return frames;
}

void Instrument::clearFrameLog() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Indexes are not reused: after frames 0 to 2 are cleared the next is 3, so an answer to frame
    // 2 still queued in a driver cannot mark a newer frame as answered.
    firstLoggedIndex_ += log_.size();
    log_.clear();
}

void Instrument::limitFrameLog(std::size_t frames) {
    std::lock_guard<std::mutex> guard(mutex_);
    logLimit_ = frames;
    // Trims at once rather than at the next frame, moving the first index along so that kept
    // frames retain theirs.
    while (log_.size() > logLimit_) {
        log_.pop_front();
        ++firstLoggedIndex_;
    }
}

InstrumentState Instrument::stateCopy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

}  // namespace quno::sim
