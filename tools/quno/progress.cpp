#include "progress.h"

#include <cmath>
#include <cstdio>

namespace quno::cli {

namespace {

TransferProgress* activeTransfer = nullptr;
BurnProgress* activeBurn = nullptr;

constexpr int kBarWidth = 30;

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
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const int filled = static_cast<int>(std::lround(fraction * kBarWidth));
    char line[160];
    std::snprintf(line, sizeof line, "%-12s [%s%s] %3d%%  %s", label.c_str(),
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kBarWidth - filled), '.').c_str(),
                  static_cast<int>(std::lround(fraction * 100)), detail.c_str());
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
    if (done == total && !runFinished_) {
        runFinished_ = true;
        ++finishedRuns_;
    }
    lastTotal_ = total;

    const std::string name = run_ < runNames_.size() ? runNames_[run_] : "transfer";
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / total;
    bar_.draw(name, fraction, sizeText(done) + " / " + sizeText(total));
}

BurnProgress::BurnProgress(bool shown) : bar_(shown) { activeBurn = this; }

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
        case QUNO_STAGE_RESTARTED: return "restarting";
        case QUNO_STAGE_OUTCOME: return "done";
        default: return "burning";
    }
}

void BurnProgress::report(int32_t stage, int32_t value) {
    if (stages_.empty() || stages_.back() != stage) stages_.push_back(stage);
    lastStage_ = stage;
    lastValue_ = value;
    if (stage == QUNO_STAGE_OUTCOME) {
        outcome_.has = true;
        outcome_.value = value;
        bar_.finish();
        return;
    }
    // Stage values run from 0 to 100 over the whole burn.
    bar_.draw(stageName(stage), value / 100.0, "");
}

}  // namespace quno::cli
