#include "sim/in_process_line.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace quno::sim {

// What the serving thread and the host end share. `mutex` guards every member.
struct InProcessLine::Shared {
    std::mutex mutex;
    std::condition_variable changed;  // any member changed
    std::deque<uint8_t> toInstrument;
    std::deque<uint8_t> toHost;
    bool hostOpen = false;
    bool hangUpRequested = false;
    bool hungUp = false;
    bool stopping = false;
};

namespace {

// How long the host must be quiet before unclaimed bytes count as one raw command.
constexpr std::chrono::milliseconds kIdleFlush{3};

class HostEnd final : public platform::SerialPort {
public:
    explicit HostEnd(std::shared_ptr<InProcessLine::Shared> shared) : shared_(std::move(shared)) {}

    ~HostEnd() override {
        const std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->hostOpen = false;
    }

    HostEnd(const HostEnd&) = delete;
    HostEnd& operator=(const HostEnd&) = delete;

    void setTimeouts(const platform::PortTimeouts& timeouts) override {
        const std::lock_guard<std::mutex> guard(shared_->mutex);
        timeouts_ = timeouts;
    }

    void setQueueSizes(uint32_t, uint32_t) override {}

    void purge() override {
        const std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->toHost.clear();
    }

    // The line takes what is written at once, so there is no output queue to keep.
    void discardInput() override { purge(); }

    // The line takes every byte at once; nothing is taken once it is hung up.
    int write(const uint8_t* data, int length) override {
        if (length <= 0) return 0;
        {
            const std::lock_guard<std::mutex> guard(shared_->mutex);
            if (shared_->hungUp || shared_->hangUpRequested) return 0;
            shared_->toInstrument.insert(shared_->toInstrument.end(), data, data + length);
        }
        shared_->changed.notify_all();
        return length;
    }

    // Ends with `length` bytes, at the total time-out, once the line has been quiet for the
    // interval time-out after bytes came (when there is one), or at a hang-up.
    int read(uint8_t* buffer, int length) override {
        if (length <= 0) return 0;
        std::unique_lock<std::mutex> lock(shared_->mutex);
        const auto wanted = static_cast<std::size_t>(length);
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(timeouts_.readTotalMs);
        const std::chrono::milliseconds interval(timeouts_.readIntervalMs);
        std::size_t seen = shared_->toHost.size();
        Clock::time_point lastArrival = Clock::now();
        while (shared_->toHost.size() < wanted && !shared_->hungUp) {
            Clock::time_point until = deadline;
            if (interval.count() > 0 && !shared_->toHost.empty())
                until = std::min(until, lastArrival + interval);
            if (Clock::now() >= until) break;
            shared_->changed.wait_until(lock, until);
            if (shared_->toHost.size() != seen) {
                seen = shared_->toHost.size();
                lastArrival = Clock::now();
            }
        }
        const std::size_t count = std::min(wanted, shared_->toHost.size());
        std::copy_n(shared_->toHost.begin(), count, buffer);
        shared_->toHost.erase(shared_->toHost.begin(),
                              shared_->toHost.begin() + static_cast<std::ptrdiff_t>(count));
        return static_cast<int>(count);
    }

private:
    std::shared_ptr<InProcessLine::Shared> shared_;
    platform::PortTimeouts timeouts_;  // guarded by shared_->mutex
};

}  // namespace

InProcessLine::InProcessLine(Instrument& instrument, std::string devicePath,
                             HungUpListener onHungUp)
    : instrument_(instrument),
      devicePath_(std::move(devicePath)),
      onHungUp_(std::move(onHungUp)),
      shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([this] { serve(); });
}

InProcessLine::~InProcessLine() {
    {
        const std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    thread_.join();
    // A host end still open sees the line gone.
    {
        const std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->hungUp = true;
        shared_->toHost.clear();
    }
    shared_->changed.notify_all();
}

std::unique_ptr<platform::SerialPort> InProcessLine::open() {
    const std::lock_guard<std::mutex> guard(shared_->mutex);
    if (shared_->hostOpen || shared_->hungUp || shared_->hangUpRequested) return nullptr;
    shared_->hostOpen = true;
    shared_->toHost.clear();
    shared_->toInstrument.clear();
    return std::make_unique<HostEnd>(shared_);
}

int InProcessLine::instrumentInputQueued() const {
    const std::lock_guard<std::mutex> guard(shared_->mutex);
    return static_cast<int>(shared_->toInstrument.size());
}

void InProcessLine::hangUp() {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->hangUpRequested = true;
    shared_->changed.notify_all();
    // The serving thread does it, so that the listener runs there as with a pty.
    shared_->changed.wait(lock, [&] { return shared_->hungUp || shared_->stopping; });
}

void InProcessLine::serve() {
    std::vector<TimedAnswer> queue;
    AnswerTiming timing;
    Clock::time_point lastInput = Clock::now();
    std::unique_lock<std::mutex> lock(shared_->mutex);

    while (!shared_->stopping) {
        if (!shared_->hungUp && (shared_->hangUpRequested || instrument_.offBus())) {
            shared_->hungUp = true;
            shared_->toHost.clear();
            shared_->toInstrument.clear();
            queue.clear();
            timing = AnswerTiming{};
            shared_->changed.notify_all();
            if (onHungUp_) {
                lock.unlock();
                onHungUp_();
                lock.lock();
            }
            continue;
        }

        const Clock::time_point now = Clock::now();
        if (!shared_->hungUp) {
            Bytes unasked = instrument_.takeUnasked();
            shared_->toHost.insert(shared_->toHost.end(), unasked.begin(), unasked.end());

            // The host's bytes, all that came since the last turn, as one arrival.
            if (!shared_->toInstrument.empty()) {
                const Bytes input(shared_->toInstrument.begin(), shared_->toInstrument.end());
                shared_->toInstrument.clear();
                lastInput = now;
                for (Answer& answer : instrument_.receive(input.data(), input.size(), lastInput))
                    timing.schedule(queue, lastInput, std::move(answer),
                                    instrument_.answerSpacing(), instrument_.usbPacing());
            }
            if (instrument_.hasPendingBytes() && now - lastInput >= kIdleFlush) {
                for (Answer& answer : instrument_.flushIdle(now))
                    timing.schedule(queue, now, std::move(answer), instrument_.answerSpacing(),
                                    instrument_.usbPacing());
            }

            // Send what is due, in order.
            std::stable_sort(
                queue.begin(), queue.end(),
                [](const TimedAnswer& a, const TimedAnswer& b) { return a.due < b.due; });
            bool sent = !unasked.empty();
            while (!queue.empty() && queue.front().due <= now) {
                const Answer& answer = queue.front().answer;
                shared_->toHost.insert(shared_->toHost.end(), answer.bytes.begin(),
                                       answer.bytes.end());
                instrument_.noteAnswerSent(answer.frameIndex, Clock::now());
                queue.erase(queue.begin());
                sent = true;
            }
            if (sent) shared_->changed.notify_all();
        }

        // Until input, the next due answer, the idle flush or a hang-up; at the latest after
        // a moment, as the instrument may go off the bus or queue unasked bytes meanwhile.
        Clock::time_point wakeAt = now + std::chrono::milliseconds(20);
        if (!queue.empty()) wakeAt = std::min(wakeAt, queue.front().due);
        if (instrument_.hasPendingBytes()) wakeAt = std::min(wakeAt, lastInput + kIdleFlush);
        shared_->changed.wait_until(lock, wakeAt, [&] {
            return shared_->stopping || (shared_->hangUpRequested && !shared_->hungUp) ||
                   !shared_->toInstrument.empty();
        });
    }
}

}  // namespace quno::sim
