// Records the reports of a BurnCallback in order. One recorder per process: the callback is a
// plain function. An optional hook runs inside the callback, on the burning thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "quno_sdk.h"

namespace quno::testing {

using BurnReport = std::pair<int32_t, int32_t>;  // stage, value
using BurnReports = std::vector<BurnReport>;

class BurnRecorder {
public:
    static BurnRecorder& instance() {
        static BurnRecorder recorder;
        return recorder;
    }

    static void QUNO_STDCALL callback(int32_t stage, int32_t value) {
        instance().add(stage, value);
    }

    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.clear();
        hook_ = nullptr;
    }
    BurnReports reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }
    // Runs `hook` after each report is recorded, with that report.
    void onReport(std::function<void(BurnReport)> hook) {
        std::lock_guard<std::mutex> guard(mutex_);
        hook_ = std::move(hook);
    }

private:
    void add(int32_t stage, int32_t value) {
        std::function<void(BurnReport)> hook;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            reports_.emplace_back(stage, value);
            hook = hook_;
        }
        if (hook) hook({stage, value});
    }

    mutable std::mutex mutex_;
    BurnReports reports_;
    std::function<void(BurnReport)> hook_;
};

}  // namespace quno::testing
