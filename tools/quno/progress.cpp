/*
 * Turns progress reports into text on stderr, either one bar redrawn in place or, where the
 * terminal cannot redraw, a plain line per tenth. The two trackers receive the library's callbacks
 * through a static function that casts the user pointer back, work out a label, a fraction and a
 * detail text, and pass them to the bar they own. A changed label is what starts a new bar: it
 * ends the old line and restarts the clock that the rates and the time left are taken from. The
 * burn tracker counts blocks from the number of reports in a stage, so it needs each report once
 * and in order.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "terminal.h"

namespace quno::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr int kMinimumBarWidth = 10;
constexpr uint32_t kBlock = QUNO_IMAGE_BLOCK_SIZE;

// Where the library's values for the large image's serial-flash part lie in their stages.
struct ValueSpan {
    int32_t first;
    int32_t last;
};
constexpr ValueSpan kEraseValues{QUNO_BURN_VALUE_PREPARE_FIRST, QUNO_BURN_VALUE_PREPARE_LAST};
constexpr ValueSpan kUpperWriteValues{QUNO_BURN_VALUE_UPPER_WRITE_FIRST,
                                      QUNO_BURN_VALUE_UPPER_WRITE_LAST};
constexpr ValueSpan kUpperVerifyValues{QUNO_BURN_VALUE_UPPER_VERIFY_FIRST,
                                       QUNO_BURN_VALUE_UPPER_VERIFY_LAST};

// The share of the span that lies behind `value`: with first 10 and last 30, a value of 15 gives
// 0.25. Values outside the span are clamped to 0 or 1. The span's two ends must differ, as their
// distance is the divisor.
double placeIn(const ValueSpan& values, int32_t value) {
    return std::clamp(static_cast<double>(value - values.first) / (values.last - values.first), 0.0,
                      1.0);
}

// Whole KiB, rounded down, from 10240 bytes up and exact bytes below: 10239 gives "10239 B", 10240
// gives "10 KiB".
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

ProgressBar::ProgressBar(bool shown)
    : shown_(shown), plain_(!terminalRedraws()), started_(std::chrono::steady_clock::now()) {}

double ProgressBar::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void ProgressBar::draw(const std::string& label, double fraction, const std::string& detail,
                       const std::string& extra) {
    if (!shown_) return;
    // finish() has to come before the label is replaced, so the old bar stays on its own line. The
    // starting fraction is kept because a bar may begin part-way: the burn's verifying bar starts
    // near one half, and its time left must not count the writing as its own work.
    if (label != label_) {
        finish();
        label_ = label;
        started_ = std::chrono::steady_clock::now();
        // -1 equals no tenth, so a new label prints its first line even at 0 %.
        lastTenth_ = -1;
        startFraction_ = std::clamp(fraction, 0.0, 1.0);
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Rounded down, so 100 % appears only when the fraction is really 1: 0.999 shows 99 %.
    const int percent = static_cast<int>(std::floor(fraction * 100));
    std::string tail = detail;
    const std::string left =
        fraction < 1.0 ? timeLeftText(elapsedSeconds(), startFraction_, fraction) : "";
    if (!left.empty()) tail += (tail.empty() ? "" : ", ") + left;

    if (plain_) {
        // One line a tenth: nothing is redrawn.
        const int tenth = percent / 10;
        if (tenth == lastTenth_) return;
        lastTenth_ = tenth;
        const std::string all = extra.empty() ? tail : tail + ", " + extra;
        std::fprintf(stderr, "%s %3d%%  %s\n", label.c_str(), percent, all.c_str());
        std::fflush(stderr);
        return;
    }
    // The whole line stays within the terminal's width, so a redraw never wraps: the bar
    // shrinks first, then the detail is cut.
    const int columns = terminalColumns();
    char head[64];
    std::snprintf(head, sizeof head, "%-12s ", label.c_str());
    // A label of up to 12 characters makes the head 13 long, so this is 21. At 80 columns the rate
    // is added while the whole tail stays within 47 characters.
    const int fixed = static_cast<int>(std::strlen(head)) + 2 + 6;  // "[" "]" " 100% "
    // The rate only where it fits whole.
    const std::string withExtra = extra.empty() ? tail : tail + (tail.empty() ? "" : ", ") + extra;
    if (fixed + kMinimumBarWidth + 1 + static_cast<int>(withExtra.size()) <= columns - 1)
        tail = withExtra;
    // One column stays free at the right edge, and the last 1 is the space before the tail. At 80
    // columns a tail of 35 leaves a bar of 22. A tail of 50 leaves 7, which is raised to 10, and
    // the line of 82 is then cut to 79.
    const int room = columns - 1 - fixed - static_cast<int>(tail.size()) - 1;
    const int width = std::clamp(room, kMinimumBarWidth, kBarWidth);
    // The clamped fraction keeps this within 0 and `width`; a larger value would make `width -
    // filled` negative and the cast below a huge length.
    const int filled = static_cast<int>(std::lround(fraction * width));
    char bar[128];
    std::snprintf(bar, sizeof bar, "[%s%s] %3d%% ",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(width - filled), '.').c_str(), percent);
    std::string line = std::string(head) + bar + " " + tail;
    if (static_cast<int>(line.size()) > columns - 1)
        line.resize(static_cast<std::size_t>(std::max(columns - 1, 0)));
    if (lastLine_ == line) return;  // nothing changed on screen: spare the terminal
    lastLine_ = line;
    // The carriage return goes back to the line's start, and the escape sequence clears what a
    // longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    open_ = true;
}

// Does nothing unless a redrawn bar is on screen; hidden and plain output never set `open_`.
// Clearing the last line lets the same text be drawn again on the next line.
void ProgressBar::finish() {
    if (!open_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    open_ = false;
    lastLine_.clear();
}

// Assumes the rest goes at the average pace so far: from 0.2 to 0.5 in 6 s leaves 6 * 0.5 / 0.3 =
// 10 s. The 1 % limit also keeps the divisor above zero when the fraction has not moved or has
// fallen back. Seconds are rounded before they are split, so 59.6 gives "1 min 0 s left".
std::string timeLeftText(double elapsedSeconds, double from, double fraction) {
    // Too early to tell: the first second, or less than 1 % done since.
    const double done = fraction - from;
    if (elapsedSeconds < 1.0 || done < 0.01) return "";
    const auto left = static_cast<long>(std::lround(elapsedSeconds * (1.0 - fraction) / done));
    if (left < 60) return std::to_string(left) + " s left";
    return std::to_string(left / 60) + " min " + std::to_string(left % 60) + " s left";
}

std::string rateText(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
    else if (bytesPerSecond >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    return text;
}

TransferProgress::TransferProgress(std::vector<std::string> runNames, bool shown)
    : runNames_(std::move(runNames)), bar_(shown) {}

TransferProgress::~TransferProgress() = default;

// `user` must be the pointer from user(), and the tracker must outlive the call that reports to
// it.
void QUNO_CALL TransferProgress::onReport(void* user, uint32_t done, uint32_t total) {
    static_cast<TransferProgress*>(user)->report(done, total);
}

void TransferProgress::report(uint32_t done, uint32_t total) {
    // A run of nothing (the erase's empty write) has nothing to show.
    if (total == 0) return;
    if (runs_.report(done, total) && started_) bar_.finish();
    // Reports with a total of 0 have returned above, so they do not count as a start.
    started_ = true;

    const std::size_t run = runs_.run();
    const std::string name = run < runNames_.size() ? runNames_[run] : "transfer";
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / total;
    // A read-back covers whole 32-byte pieces, so its total may pass the bytes written.
    const std::string detail = name == "read back"
                                   ? sizeText(done) + " of " + sizeText(total) + " read back"
                                   : sizeText(done) + " / " + sizeText(total);
    const double seconds = bar_.elapsedSeconds();
    const std::string rate =
        seconds >= 1.0 && done < total && done > 0 ? rateText(done / seconds) : "";
    bar_.draw(name, fraction, detail, rate);
}

BurnProgress::BurnProgress(const QUNOBurnPlan& plan, bool shown) : plan_(plan), bar_(shown) {}

BurnProgress::~BurnProgress() = default;

void QUNO_CALL BurnProgress::onReport(void* user, int32_t stage, int32_t value) {
    static_cast<BurnProgress*>(user)->report(stage, value);
}

// The bar spans both passes while the detail counts the current one. With 100 boot loader blocks
// and 50 in serial flash, `all` is 300; 30 blocks into verifying, `done` is 180, shown as 60 % and
// "block 30 of 150".
void BurnProgress::drawBlocks(const char* label) {
    const uint32_t upperBlocks = plan_.flashBytes / kBlock;
    const uint32_t all = 2 * (plan_.bootLoaderBlocks + upperBlocks);
    const uint32_t done = lowerWritten_ + upperWritten_ + lowerVerified_ + upperVerified_;
    const bool verifying = lastStage_ == QUNO_STAGE_VERIFYING;
    const uint32_t inStage =
        verifying ? lowerVerified_ + upperVerified_ : lowerWritten_ + upperWritten_;
    const std::string detail = "block " + std::to_string(inStage) + " of " +
                               std::to_string(plan_.bootLoaderBlocks + upperBlocks);
    const double seconds = bar_.elapsedSeconds();
    const std::string rate = seconds >= 1.0 && inStage > 0
                                 ? std::to_string(std::lround(inStage / seconds)) + " blocks/s"
                                 : "";
    bar_.draw(label, all == 0 ? 1.0 : static_cast<double>(done) / all, detail, rate);
}

void BurnProgress::report(int32_t stage, int32_t value) {
    // Returns before the stage fields are touched, so lastStage() still names the stage the burn
    // ended in.
    if (stage == QUNO_STAGE_OUTCOME) {
        outcome_.has = true;
        outcome_.value = value;
        bar_.finish();
        return;
    }
    if (stages_.empty() || stages_.back() != stage) stages_.push_back(stage);
    // Must compare with `lastStage_` before it is overwritten. A stage entered again counts from
    // 1.
    reportsInStage_ = stage == lastStage_ ? reportsInStage_ + 1 : 1;
    lastStage_ = stage;
    const uint32_t upperBlocks = plan_.flashBytes / kBlock;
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
            if (reportsInStage_ <= plan_.bootLoaderBlocks) {
                // The report comes before its block, so the nth means n - 1 are done: with 3 boot
                // loader blocks, reports 1 to 3 give 0, 1, 2, and the fourth completes them.
                lowerWritten_ = reportsInStage_ - 1;
            } else {
                lowerWritten_ = plan_.bootLoaderBlocks;
                upperWritten_ =
                    static_cast<uint32_t>(placeIn(kUpperWriteValues, value) * upperBlocks);
            }
            drawBlocks("writing");
            return;
        case QUNO_STAGE_VERIFYING:
            // Verifying implies that writing is over, so the written counts are filled up even if
            // the last write report fell short of the end.
            lowerWritten_ = plan_.bootLoaderBlocks;
            upperWritten_ = upperBlocks;
            if (reportsInStage_ <= plan_.bootLoaderBlocks) {
                lowerVerified_ = reportsInStage_ - 1;
            } else {
                lowerVerified_ = plan_.bootLoaderBlocks;
                upperVerified_ =
                    static_cast<uint32_t>(placeIn(kUpperVerifyValues, value) * upperBlocks);
            }
            drawBlocks("verifying");
            return;
        case QUNO_STAGE_VERIFIED:
            lowerWritten_ = lowerVerified_ = plan_.bootLoaderBlocks;
            upperWritten_ = upperVerified_ = upperBlocks;
            bar_.draw("restarting", 1.0, "verified; waiting for the instrument to restart");
            return;
        case QUNO_STAGE_RESTARTED:
            bar_.draw("reconnecting", 1.0,
                      "waiting for the instrument, then its information block");
            return;
        // Other stages are still recorded above but leave the bar as it is.
        default: return;
    }
}

}  // namespace quno::cli
