// A serial port that passes everything to the real one and records the time-outs it is
// given, and the read time-out in force at every read.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "support/simulated_port.h"

namespace quno::testing {

class RecordingPort final : public platform::SerialPort {
public:
    explicit RecordingPort(std::unique_ptr<platform::SerialPort> inner)
        : inner_(std::move(inner)) {}

    void setTimeouts(const platform::PortTimeouts& timeouts) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            current_ = timeouts;
            settings_.push_back(timeouts.readTotalMs);
        }
        inner_->setTimeouts(timeouts);
    }
    void setQueueSizes(uint32_t in, uint32_t out) override { inner_->setQueueSizes(in, out); }
    void purge() override { inner_->purge(); }
    void discardInput() override { inner_->discardInput(); }
    int write(const uint8_t* data, int length) override { return inner_->write(data, length); }
    int read(uint8_t* buffer, int length) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            readTimeoutAtReads_.push_back(current_.readTotalMs);
            readIntervalAtReads_.push_back(current_.readIntervalMs);
        }
        return inner_->read(buffer, length);
    }

    // The read total time-outs set, in order.
    std::vector<uint32_t> readTimeoutSettings() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return settings_;
    }
    // The read total time-out in force at each read, in order.
    std::vector<uint32_t> readTimeoutAtReads() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return readTimeoutAtReads_;
    }
    uint32_t writeTimeoutNow() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return current_.writeTotalMs;
    }
    uint32_t readTimeoutNow() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return current_.readTotalMs;
    }
    // The read interval time-out in force at each read, in order, and now.
    std::vector<uint32_t> readIntervalAtReads() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return readIntervalAtReads_;
    }
    uint32_t readIntervalNow() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return current_.readIntervalMs;
    }

private:
    std::unique_ptr<platform::SerialPort> inner_;
    mutable std::mutex mutex_;
    platform::PortTimeouts current_{};
    std::vector<uint32_t> settings_;
    std::vector<uint32_t> readTimeoutAtReads_;
    std::vector<uint32_t> readIntervalAtReads_;
};

// Opens the simulator's pty wrapped in a RecordingPort and installs it as PortHandle.
inline std::shared_ptr<RecordingPort> openRecording(SimulatedPort& sim) {
    std::unique_ptr<platform::SerialPort> inner = platform::current().openSerialPort(sim.path());
    if (!inner) return nullptr;
    auto port = std::make_shared<RecordingPort>(std::move(inner));
    sim.install(port);
    return port;
}

}  // namespace quno::testing
