// The runs of (done, total) reports a memory export makes: one run for a read; erase, write
// and read-back runs for a verified write. A run starts when the total changes or when a
// report falls below a finished run's total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quno::serve {

class TransferRuns {
public:
    explicit TransferRuns(std::vector<std::string> names) : names_(std::move(names)) {}

    // Takes one report; true when it began a new run.
    bool report(uint32_t done, uint32_t total);

    std::size_t run() const { return run_; }
    // The current run's name ("transfer" past the names given).
    std::string runName() const;
    // How many runs reached (total, total).
    std::size_t finishedRuns() const { return finishedRuns_; }

private:
    std::vector<std::string> names_;
    std::size_t run_ = 0;
    bool started_ = false;
    bool runFinished_ = false;
    uint32_t lastTotal_ = 0;
    std::size_t finishedRuns_ = 0;
};

}  // namespace quno::serve
