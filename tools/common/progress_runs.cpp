/*
 * Splits a stream of progress reports into runs by comparing each report with the state the last
 * one left.
 */
#include "progress_runs.h"

namespace quno::tool {

bool ProgressRuns::report(uint32_t done, uint32_t total) {
    bool began = !started_;
    if (started_ && (total != lastTotal_ || (runFinished_ && done < total))) {
        ++run_;
        runFinished_ = false;
        began = true;
    }
    started_ = true;
    lastTotal_ = total;
    // The flag keeps a repeated (total, total) from counting the same run twice.
    if (done == total && !runFinished_) {
        runFinished_ = true;
        ++finishedRuns_;
    }
    return began;
}

}  // namespace quno::tool
