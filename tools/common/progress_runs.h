// The runs of (done, total) reports a memory export makes: one run for a read; erase, write
// and read-back runs for a verified write, each with its own total. A run starts with the
// first report, when the total changes, or when a report falls below the total of a run
// that reached its end. The Python package follows the same rule; both are held to
// tools/common/progress_runs.cases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quno::tool {

class ProgressRuns {
public:
    // Takes one report; true when it began a run.
    bool report(uint32_t done, uint32_t total);

    // The current run, counted from 0.
    std::size_t run() const { return run_; }
    // How many runs reached (total, total).
    std::size_t finishedRuns() const { return finishedRuns_; }

private:
    std::size_t run_ = 0;
    bool started_ = false;
    bool runFinished_ = false;
    uint32_t lastTotal_ = 0;
    std::size_t finishedRuns_ = 0;
};

}  // namespace quno::tool
