// Progress of long work, drawn as a bar on stderr when it is a terminal and kept quiet
// otherwise. The library's reports carry the tracker as their user pointer, so several
// trackers (one a burning instrument) can run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "code_texts.h"
#include "progress_runs.h"
#include "quno_sdk.h"

namespace quno::cli {

// One bar, redrawn in place and fitted to the terminal's width (COLUMNS, else the terminal's
// own), with the time left once it can be told; a no-op when not shown. On a terminal that
// cannot redraw (TERM=dumb) it prints a plain line at every tenth instead.
class ProgressBar {
public:
    explicit ProgressBar(bool shown);
    ~ProgressBar() { finish(); }

    // Draws `label` with `fraction` (0..1) done and a detail text after the bar, then the time
    // left, then `extra` (a rate), which a narrow terminal cuts first.
    void draw(const std::string& label, double fraction, const std::string& detail,
              const std::string& extra = "");
    // Ends the bar's line, if one is drawn.
    void finish();

    // Seconds since this label's bar began.
    double elapsedSeconds() const;

private:
    bool shown_;
    bool plain_;
    bool open_ = false;
    std::string lastLine_;
    std::string label_;
    int lastTenth_ = -1;
    double startFraction_ = 0;  // where this label's bar began: the time left counts from there
    std::chrono::steady_clock::time_point started_;
};

// "12 s left", "3 min 5 s left", from the time taken to go from `from` to `fraction`; empty
// until a rate is known.
std::string timeLeftText(double elapsedSeconds, double from, double fraction);
// "35.2 KiB/s".
std::string rateText(double bytesPerSecond);

// Follows the runs of (done, total) reports that a memory export makes: one run for a read;
// erase, write and read-back runs for a verified write, each on a bar of its own. A run
// starts when the total changes or when a report falls below a finished run's total.
class TransferProgress {
public:
    TransferProgress(std::vector<std::string> runNames, bool shown);
    ~TransferProgress();
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    // The callback to hand to the export, with this tracker as its user pointer.
    static QUNOProgressReport callback() { return &TransferProgress::onReport; }
    void* user() { return this; }

    // Whether any report arrived.
    bool started() const { return started_; }

private:
    static void QUNO_CALL onReport(void* user, uint32_t done, uint32_t total);
    void report(uint32_t done, uint32_t total);

    std::vector<std::string> runNames_;
    ProgressBar bar_;
    tool::ProgressRuns runs_;
    bool started_ = false;
};

// Follows the (stage, value) reports of a firmware burn on one bar that advances by blocks:
// every block written and every block read back counts the same. The library's values are
// percentages over uneven stages, so blocks are counted from its reports (one before each
// block the boot loader programs or reads back) and, for the serial-flash part of a large
// image, from the value's place in its stage; the plan (QUNOInstrumentGetBurnPlan) tells how
// many of each there are.
class BurnProgress {
public:
    BurnProgress(const QUNOBurnPlan& plan, bool shown);
    ~BurnProgress();
    BurnProgress(const BurnProgress&) = delete;
    BurnProgress& operator=(const BurnProgress&) = delete;

    static QUNOBurnReport callback() { return &BurnProgress::onReport; }
    void* user() { return this; }

    // Stages in the order they were reported, the outcome not among them (a stage seen again
    // later is listed again).
    const std::vector<int32_t>& stages() const { return stages_; }
    bool sawOutcome() const { return outcome_.has; }
    int32_t outcome() const { return outcome_.value; }
    // The last stage before the outcome; -1 when none came.
    int32_t lastStage() const { return lastStage_; }

    // The stage's name as the header has it: "writing", "restarted".
    static std::string stageName(int32_t stage) { return tool::burnStageName(stage); }

private:
    static void QUNO_CALL onReport(void* user, int32_t stage, int32_t value);
    void report(int32_t stage, int32_t value);
    void drawBlocks(const char* label);

    QUNOBurnPlan plan_;
    ProgressBar bar_;
    std::vector<int32_t> stages_;
    struct {
        bool has = false;
        int32_t value = 0;
    } outcome_;
    int32_t lastStage_ = -1;
    uint32_t reportsInStage_ = 0;
    // Blocks done, lower part (boot loader) and upper part (serial flash).
    uint32_t lowerWritten_ = 0;
    uint32_t upperWritten_ = 0;
    uint32_t lowerVerified_ = 0;
    uint32_t upperVerified_ = 0;
};

}  // namespace quno::cli
