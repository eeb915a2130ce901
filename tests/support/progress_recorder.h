// A ProgressCallback that records every (done, total) it receives.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace quno::testing {

using Report = std::pair<uint32_t, uint32_t>;
using Reports = std::vector<Report>;

class ProgressRecorder {
public:
    // The callback; it records into the recorder made last.
    static void record(uint32_t done, uint32_t total) {
        std::lock_guard<std::mutex> guard(mutex());
        if (current()) current()->reports_.emplace_back(done, total);
    }

    ProgressRecorder() { current() = this; }
    ~ProgressRecorder() {
        std::lock_guard<std::mutex> guard(mutex());
        current() = nullptr;
    }

    Reports reports() const {
        std::lock_guard<std::mutex> guard(mutex());
        return reports_;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static ProgressRecorder*& current() {
        static ProgressRecorder* recorder = nullptr;
        return recorder;
    }
    Reports reports_;
};

}  // namespace quno::testing
