/*
 * Splits (done, total) reports into runs and names each by its index.
 */
#include "transfer_runs.h"

namespace quno::serve {

bool TransferRuns::report(uint32_t done, uint32_t total) {
    bool began = !started_;
    // After (10, 10), a report of (0, 10) begins a run; a repeated (10, 10) does not.
    if (started_ && (total != lastTotal_ || (runFinished_ && done < total))) {
        ++run_;
        runFinished_ = false;
        began = true;
    }
    started_ = true;
    lastTotal_ = total;
    if (done == total && !runFinished_) {
        runFinished_ = true;
        ++finishedRuns_;
    }
    return began;
}

std::string TransferRuns::runName() const {
    return run_ < names_.size() ? names_[run_] : "transfer";
}

}  // namespace quno::serve
