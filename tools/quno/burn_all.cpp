// quno firmware burn --all FILE: every attached instrument burned at once, each on a thread
// of its own. Each instrument has its own lock in the library, so the burns and their
// restart pauses overlap.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "connection.h"
#include "firmware_steps.h"
#include "identity.h"
#include "progress.h"
#include "terminal.h"

namespace quno::cli {

namespace {

// One line for each instrument on a terminal that redraws, rewritten in place as reports
// come from the burning threads.
class BurnBoard {
public:
    BurnBoard(std::size_t lines, bool shown) : lines_(lines), shown_(shown && terminalRedraws()) {}

    void set(std::size_t index, const std::string& text) {
        if (!shown_) return;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (lines_[index] == text) return;
        lines_[index] = text;
        if (drawn_) std::fprintf(stderr, "\x1b[%uA", static_cast<unsigned>(lines_.size()));
        const auto width = static_cast<std::size_t>(std::max(terminalColumns() - 1, 10));
        for (const std::string& line : lines_)
            std::fprintf(stderr, "\r\x1b[K%s\n", line.substr(0, width).c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    bool shown_;
    bool drawn_ = false;
};

// One instrument's burn: opened and loaded on the main thread, burned on its own.
struct Unit {
    std::size_t index = 0;
    QUNOInstrumentInfo info = tool::emptyInstrumentInfo();
    std::string name;
    std::unique_ptr<Connection> connection;
    LoadedImage image;
    // Why it was not burned (it could not be opened or refused the image); empty: burned.
    std::string refusal;
    ExitCode refusalCode = ExitCode::Ok;
    int32_t outcome = QUNO_BURN_OK;
    bool sawOutcome = false;
    std::vector<int32_t> stages;
    std::optional<std::pair<int, int>> firmwareAfter;  // what it reports after a success
    BurnBoard* board = nullptr;

    bool failed() const { return !refusal.empty() || outcome != QUNO_BURN_OK; }

    // Runs on the burning thread; touches this unit and the board only.
    static void QUNO_CALL onReport(void* user, int32_t stage, int32_t value) {
        auto* unit = static_cast<Unit*>(user);
        if (stage == QUNO_STAGE_OUTCOME) {
            unit->outcome = value;
            unit->sawOutcome = true;
            return;
        }
        if (unit->stages.empty() || unit->stages.back() != stage) unit->stages.push_back(stage);
        unit->board->set(unit->index, unit->name + ": " + BurnProgress::stageName(stage) + " " +
                                          std::to_string(value) + "%");
    }

    void burn() {
        const QUNOStatus result =
            QUNOInstrumentBurnBinFile(connection->instrument(), &Unit::onReport, this);
        if (!sawOutcome) outcome = result;
        if (outcome == QUNO_BURN_OK) {
            // The burn leaves the restarted instrument open: ask what it runs now.
            try {
                const Identity after = askIdentity(connection->instrument());
                firmwareAfter = std::make_pair(int{after.firmware1}, int{after.firmware2});
            } catch (const CommandError&) {
            }
        }
        connection->release();
        board->set(index, name + ": " + (outcome == QUNO_BURN_OK ? "burned" : "failed"));
    }

    Json json(const std::string& file) const {
        Json json = instrumentJson(info);
        json["file"] = file;
        json["version"] = {image.version1, image.version2};
        Json names = Json::array();
        for (const int32_t stage : stages) names.push_back(BurnProgress::stageName(stage));
        json["stages"] = names;
        json["result"] = refusal.empty() ? Json(outcome) : Json();
        json["firmware_after"] =
            firmwareAfter ? Json{firmwareAfter->first, firmwareAfter->second} : Json();
        json["ok"] = !failed();
        if (failed()) json["error"] = failure();
        return json;
    }

    std::string failure() const {
        if (!refusal.empty()) return refusal;
        return burnFailure(outcome) + "; " + stateAfterBurn(outcome);
    }

    std::string line() const {
        if (failed()) return name + ": failed: " + failure() + "\n";
        std::string text = name + ": burned";
        if (firmwareAfter)
            text += ", it now reports firmware " +
                    versionText(firmwareAfter->first, firmwareAfter->second);
        return text + "\n";
    }
};

}  // namespace

void runBurnAll(const Context& context, const std::string& file) {
    const CommonOptions& options = context.options;
    if (!options.serial.empty() || !options.location.empty() || !options.port.empty() ||
        options.comNumber >= 0)
        throw CommandError(ExitCode::Usage,
                           "--all burns every attached instrument: it takes no --serial, "
                           "--location, --port or --com");
    examineImageFile(file);
    const std::vector<QUNOInstrumentInfo> attached = listInstruments();
    if (attached.empty()) throw CommandError(ExitCode::NoInstrument, "no instrument is attached");

    // Opened and loaded one after another, before the one question for all.
    std::vector<Unit> units(attached.size());
    bool large = false;
    std::string which;
    for (std::size_t i = 0; i < attached.size(); ++i) {
        Unit& unit = units[i];
        unit.index = i;
        unit.info = attached[i];
        unit.name = instrumentName(attached[i]);
        try {
            if (attached[i].inUse != 0)
                throw CommandError(ExitCode::NoInstrument,
                                   "its port is held by another program; it was not burned");
            unit.connection = std::make_unique<Connection>(context, attached[i].port);
            unit.info = unit.connection->info();
            unit.image = examineImageFile(file);
            loadImage(unit.connection->instrument(), file, unit.image);
            large = large || unit.image.plan.largeImage;
            which += (which.empty() ? "" : ", ") + unit.name + " (firmware " +
                     versionText(unit.image.instrumentFirmware, unit.image.instrumentFirmware2) +
                     ")";
        } catch (const CommandError& error) {
            unit.refusal = error.what();
            unit.refusalCode = error.code();
            unit.connection.reset();
        }
    }
    std::vector<Unit*> burning;
    for (Unit& unit : units)
        if (unit.refusal.empty()) burning.push_back(&unit);
    if (!burning.empty()) {
        const LoadedImage& image = burning.front()->image;
        if (image.plan.unburnedTail != 0) context.output().note(tailWarning(image));
        context.confirm("burning replaces the firmware of " + std::to_string(burning.size()) +
                        " instrument" + (burning.size() == 1 ? "" : "s") + ", " + which +
                        ", with the image's " + versionText(image.version1, image.version2) +
                        (large ? ", and rewrites flash region 3 of those that take a large "
                                 "image"
                               : ""));
    }

    BurnBoard board(units.size(), context.showProgress());
    {
        // From the first frame on, a burn cut short leaves its instrument in its boot loader.
        InterruptShield shield("the burns");
        std::vector<std::thread> threads;
        for (Unit* unit : burning) {
            unit->board = &board;
            threads.emplace_back([unit] { unit->burn(); });
        }
        for (std::thread& thread : threads) thread.join();
    }

    // One result for each instrument, in listing order.
    std::vector<std::string> failed;
    ExitCode code = ExitCode::Ok;
    for (const Unit& unit : units) {
        context.output().result(unit.json(file), unit.line());
        if (!unit.failed()) continue;
        failed.push_back(unit.name);
        const ExitCode its = unit.refusal.empty() ? burnExitCode(unit.outcome) : unit.refusalCode;
        if (code == ExitCode::Ok) code = its;
    }
    if (interrupted())
        throw CommandError(ExitCode::Interrupted,
                           "interrupted during the burns, which ran to their end");
    if (!failed.empty()) {
        std::string names;
        Json list = Json::array();
        for (const std::string& name : failed) {
            names += (names.empty() ? "" : "; ") + name;
            list.push_back(name);
        }
        Json details = Json::object();
        details["failed"] = list;
        throw CommandError(code,
                           std::to_string(failed.size()) + " of " + std::to_string(units.size()) +
                               " burns failed: " + names,
                           details);
    }
}

}  // namespace quno::cli
