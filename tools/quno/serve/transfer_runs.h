// The runs of a memory export's (done, total) reports (tools/common/progress_runs.h), each
// with the name of its step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "progress_runs.h"

namespace quno::serve {

class TransferRuns {
public:
    explicit TransferRuns(std::vector<std::string> names) : names_(std::move(names)) {}

    // Takes one report; true when it began a new run.
    bool report(uint32_t done, uint32_t total) { return runs_.report(done, total); }

    std::size_t run() const { return runs_.run(); }
    // The current run's name ("transfer" past the names given).
    std::string runName() const { return run() < names_.size() ? names_[run()] : "transfer"; }
    // How many runs reached (total, total).
    std::size_t finishedRuns() const { return runs_.finishedRuns(); }

private:
    std::vector<std::string> names_;
    tool::ProgressRuns runs_;
};

}  // namespace quno::serve
