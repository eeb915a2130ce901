// BurnGate: while a firmware burn runs it owns the instrument. The burn restarts the
// instrument and reopens its port itself, so the monitor thread must neither search (its
// openInstrument would close the burn's port) nor close the port on the loss it sees, and the
// image the burn sends must not be replaced under it.
//
// The monitor runs each search pass and each take-down through runUnlessBurning, so a burn
// begins only between two such steps and none starts while it runs. A burn that asks to
// begin waits for the step in progress only: from its ask on no new step starts. (A search
// pass holds the gate for about a second and lets go for an instant before the next, and a
// mutex promises no order among its waiters: the burn could otherwise wait pass after pass,
// for minutes, while the watch searches for an instrument that is not there.) When the burn ends, it
// signals DeviceChangeEvent: the monitor wakes, finds the port the burn closed, and
// reconnects by itself.
#pragma once

#include <atomic>
#include <mutex>

namespace quno {

class BurnGate {
public:
    // Runs `step` unless a burn runs or waits to begin; true when it ran. A burn that asks to
    // begin meanwhile waits until `step` has returned.
    template <typename Step>
    bool runUnlessBurning(Step&& step) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (running_.load() || waiting_.load() > 0) return false;
        step();
        return true;
    }

    bool isRunning() const { return running_.load(); }

    // Marks a burn as running, once no gated step is in progress. Burns themselves are kept
    // apart by apiLock, which each holds throughout.
    void begin() {
        waiting_.fetch_add(1);
        std::lock_guard<std::mutex> guard(mutex_);
        running_.store(true);
        waiting_.fetch_sub(1);
    }

    void end() {
        std::lock_guard<std::mutex> guard(mutex_);
        running_.store(false);
    }

private:
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::atomic<int> waiting_{0};  // burns that asked to begin and wait for the step in progress
};

}  // namespace quno
