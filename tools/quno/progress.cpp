#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "firmware/burn_report.h"
#include "link/frames.h"

namespace quno::cli {

namespace {

TransferProgress* activeTransfer = nullptr;
BurnProgress* activeBurn = nullptr;

constexpr int kBarWidth = 30;
constexpr uint32_t kBlock = frames::kProgramBlockSize;

// Where the library's values for the large image's serial-flash part lie in their stages.
constexpr StageSpan kEraseValues = stages::kFlashErase;
constexpr StageSpan kUpperWriteValues = stages::kUpperPartWrite;
constexpr StageSpan kUpperVerifyValues = stages::kUpperPartVerify;

double placeIn(const StageSpan& values, int32_t value) {
    return std::clamp((static_cast<double>(value) - values.base) / values.span, 0.0, 1.0);
}

std::string sizeText(uint32_t bytes) {
    char text[32];
    if (bytes >= 10 * 1024) {
        std::snprintf(text, sizeof text, "%u KiB", bytes / 1024);
    } else {
        std::snprintf(text, sizeof text, "%u B", bytes);
    }
    return text;
}

}  // namespace

void ProgressBar::draw(const std::string& label, double fraction, const std::string& detail) {
    if (!shown_) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int filled = static_cast<int>(std::lround(fraction * kBarWidth));
    char line[200];
    std::snprintf(line, sizeof line, "%-12s [%s%s] %3d%%  %s", label.c_str(),
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kBarWidth - filled), '.').c_str(),
                  static_cast<int>(std::floor(fraction * 100)), detail.c_str());
    if (lastLine_ == line) return;  // nothing changed on screen: spare the terminal
    lastLine_ = line;
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
    open_ = true;
}

void ProgressBar::finish() {
    if (!open_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    open_ = false;
    lastLine_.clear();
}

TransferProgress::TransferProgress(std::vector<std::string> runNames, bool shown)
    : runNames_(std::move(runNames)), bar_(shown) {
    activeTransfer = this;
}

TransferProgress::~TransferProgress() {
    if (activeTransfer == this) activeTransfer = nullptr;
}

ProgressCallback TransferProgress::callback() { return &TransferProgress::onReport; }

void QUNO_CALL TransferProgress::onReport(uint32_t done, uint32_t total) {
    if (activeTransfer != nullptr) activeTransfer->report(done, total);
}

void TransferProgress::report(uint32_t done, uint32_t total) {
    if (started_ && (total != lastTotal_ || (runFinished_ && done < total))) {
        bar_.finish();
        ++run_;
        runFinished_ = false;
    }
    started_ = true;
    if (done == total) runFinished_ = true;
    lastTotal_ = total;

    const std::string name = run_ < runNames_.size() ? runNames_[run_] : "transfer";
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / total;
    // A read-back covers whole 32-byte pieces, so its total may pass the bytes written.
    const std::string detail = name == "read back"
                                   ? sizeText(done) + " of " + sizeText(total) + " read back"
                                   : sizeText(done) + " / " + sizeText(total);
    bar_.draw(name, fraction, detail);
}

BurnProgress::BurnProgress(const BurnPlan& plan, bool shown) : plan_(plan), bar_(shown) {
    activeBurn = this;
}

BurnProgress::~BurnProgress() {
    if (activeBurn == this) activeBurn = nullptr;
}

BurnCallback BurnProgress::callback() { return &BurnProgress::onReport; }

void QUNO_STDCALL BurnProgress::onReport(int32_t stage, int32_t value) {
    if (activeBurn != nullptr) activeBurn->report(stage, value);
}

const char* BurnProgress::stageName(int32_t stage) {
    switch (stage) {
        case QUNO_STAGE_PREPARING: return "preparing";
        case QUNO_STAGE_WRITING: return "writing";
        case QUNO_STAGE_VERIFYING: return "verifying";
        case QUNO_STAGE_VERIFIED: return "verified";
        case QUNO_STAGE_RESTARTED: return "restarted";
        case QUNO_STAGE_OUTCOME: return "outcome";
        default: return "unknown";
    }
}

void BurnProgress::drawBlocks(const char* label) {
    const uint32_t upperBlocks = plan_.upperBytes / kBlock;
    const uint32_t all = 2 * (plan_.lowerBlocks + upperBlocks);
    const uint32_t done = lowerWritten_ + upperWritten_ + lowerVerified_ + upperVerified_;
    const bool verifying = lastStage_ == QUNO_STAGE_VERIFYING;
    const uint32_t inStage =
        verifying ? lowerVerified_ + upperVerified_ : lowerWritten_ + upperWritten_;
    bar_.draw(label, all == 0 ? 1.0 : static_cast<double>(done) / all,
              "block " + std::to_string(inStage) + " of " +
                  std::to_string(plan_.lowerBlocks + upperBlocks));
}

void BurnProgress::report(int32_t stage, int32_t value) {
    if (stage == QUNO_STAGE_OUTCOME) {
        outcome_.has = true;
        outcome_.value = value;
        bar_.finish();
        return;
    }
    if (stages_.empty() || stages_.back() != stage) stages_.push_back(stage);
    reportsInStage_ = stage == lastStage_ ? reportsInStage_ + 1 : 1;
    lastStage_ = stage;
    const uint32_t upperBlocks = plan_.upperBytes / kBlock;
    switch (stage) {
        case QUNO_STAGE_PREPARING:
            bar_.draw("preparing", 0.0,
                      "erasing flash region 3: " +
                          std::to_string(static_cast<int>(placeIn(kEraseValues, value) * 100)) +
                          "%");
            return;
        case QUNO_STAGE_WRITING:
            // One report before each block the boot loader programs; then, for a large image,
            // the serial-flash part's reports.
            if (reportsInStage_ <= plan_.lowerBlocks) {
                lowerWritten_ = reportsInStage_ - 1;
            } else {
                lowerWritten_ = plan_.lowerBlocks;
                upperWritten_ =
                    static_cast<uint32_t>(placeIn(kUpperWriteValues, value) * upperBlocks);
            }
            drawBlocks("writing");
            return;
        case QUNO_STAGE_VERIFYING:
            lowerWritten_ = plan_.lowerBlocks;
            upperWritten_ = upperBlocks;
            if (reportsInStage_ <= plan_.lowerBlocks) {
                lowerVerified_ = reportsInStage_ - 1;
            } else {
                lowerVerified_ = plan_.lowerBlocks;
                upperVerified_ =
                    static_cast<uint32_t>(placeIn(kUpperVerifyValues, value) * upperBlocks);
            }
            drawBlocks("verifying");
            return;
        case QUNO_STAGE_VERIFIED:
            lowerWritten_ = lowerVerified_ = plan_.lowerBlocks;
            upperWritten_ = upperVerified_ = upperBlocks;
            bar_.draw("restarting", 1.0,
                      "all blocks verified; waiting for the instrument to restart");
            return;
        case QUNO_STAGE_RESTARTED:
            bar_.draw("reconnecting", 1.0,
                      "finding the instrument, writing back its information block");
            return;
        default: return;
    }
}

}  // namespace quno::cli
