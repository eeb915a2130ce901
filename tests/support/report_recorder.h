// Records the reports of a ConnectionCallback, so tests can wait for them and check their
// order. One recorder per process: the callback is a plain function.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "quno_sdk.h"

namespace quno::testing {

class ReportRecorder {
public:
    static ReportRecorder& instance() {
        static ReportRecorder recorder;
        return recorder;
    }

    static void QUNO_CALL callback(int32_t report) { instance().add(report); }

    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.clear();
    }

    std::vector<int32_t> reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }

    // Waits until at least `count` reports have come, at most `limit`. True when they have.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return reports_.size() >= count; });
    }

private:
    void add(int32_t report) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            reports_.push_back(report);
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int32_t> reports_;
};

}  // namespace quno::testing
