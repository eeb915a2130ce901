// quno firmware burn --all FILE: every attached instrument burned at once, each on a thread
// of its own. Each instrument has its own lock in the library, so the burns and their
// restart pauses overlap.
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "burn_board.h"
#include "connection.h"
#include "firmware_steps.h"
#include "identity.h"
#include "progress.h"
#include "terminal.h"

namespace quno::cli {

namespace {

// One instrument's burn: opened and loaded on the main thread, burned on its own. Its handle
// stays open until every burn has ended, so that a second Ctrl-C can ask each one's state
// from the signal thread, which reads nothing else of it that is not atomic or set before the
// burns begin.
struct Unit {
    std::size_t index = 0;
    QUNOInstrumentInfo info = tool::emptyInstrumentInfo();
    std::string name;
    std::unique_ptr<Connection> connection;
    LoadedImage image;
    // Why it was not burned (it could not be opened or refused the image); empty: burned.
    std::string refusal;
    ExitCode refusalCode = ExitCode::Ok;
    std::atomic<int32_t> outcome{QUNO_BURN_OK};
    std::atomic<bool> finished{false};
    bool sawOutcome = false;
    std::vector<int32_t> stages;
    std::optional<std::pair<int, int>> firmwareAfter;  // what it reports after a success
    BurnBoard* board = nullptr;

    bool burned() const { return refusal.empty(); }
    bool failed() const { return !burned() || outcome != QUNO_BURN_OK; }

    // Runs on the burning thread; touches this unit and the board only.
    static void QUNO_CALL onReport(void* user, int32_t stage, int32_t value) {
        auto* unit = static_cast<Unit*>(user);
        if (stage == QUNO_STAGE_OUTCOME) {
            unit->outcome = value;
            unit->sawOutcome = true;
            return;
        }
        // A stage reports repeatedly as its percentage climbs: reports at 10, 50 and 100 add one
        // entry, while a stage that returns after another is added again.
        if (unit->stages.empty() || unit->stages.back() != stage) unit->stages.push_back(stage);
        unit->board->set(unit->index, unit->name + ": " + BurnProgress::stageName(stage) + " " +
                                          std::to_string(value) + "%");
    }

    void burn() {
        const QUNOStatus result =
            QUNOInstrumentBurnBinFile(connection->instrument(), &Unit::onReport, this);
        if (!sawOutcome) outcome = result;
        if (outcome == QUNO_BURN_OK) {
            // The burn leaves the restarted instrument open, with what it answered once back.
            try {
                const Identity after = identityOf(connection->instrument());
                firmwareAfter = std::make_pair(int{after.firmware1}, int{after.firmware2});
            } catch (const CommandError&) {
            }
        }
        finished = true;
        board->set(index, name + ": " + (outcome == QUNO_BURN_OK ? "burned" : "failed"));
    }

    // Where it stands while the burns run, for the end a second Ctrl-C makes.
    std::string standing() const {
        if (!burned()) return name + ": not burned";
        if (finished) {
            const int32_t code = outcome;
            return name + ": " + (code == QUNO_BURN_OK ? "burned" : "failed: " + burnFailure(code));
        }
        int32_t state = QUNO_STATE_OPEN;
        QUNOInstrumentGetState(connection->instrument(), &state);
        switch (state) {
            case QUNO_STATE_BURNING:
                return name +
                       ": cut short while it was written: it may wait in its boot loader; "
                       "burn it again";
            case QUNO_STATE_WAITING:
                return name +
                       ": cut short while it restarted: it runs the new firmware, but its "
                       "information block may not carry the new version";
            case QUNO_STATE_LOST: return name + ": lost during its burn; burn it again";
            default: return name + ": its burn had not begun: unchanged";
        }
    }

    Json json(const std::string& file) const {
        Json json = instrumentJson(info);
        json["file"] = file;
        json["version"] = {image.version1, image.version2};
        Json names = Json::array();
        for (const int32_t stage : stages) names.push_back(BurnProgress::stageName(stage));
        json["stages"] = names;
        json["result"] = burned() ? Json(outcome.load()) : Json();
        json["firmware_after"] =
            firmwareAfter ? Json{firmwareAfter->first, firmwareAfter->second} : Json();
        json["ok"] = !failed();
        if (failed()) json["error"] = failure();
        return json;
    }

    std::string failure() const {
        if (!burned()) return refusal;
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

    ExitCode exitCode() const { return burned() ? burnExitCode(outcome) : refusalCode; }
};

void refuseSelectors(const CommonOptions& options) {
    if (!options.serial.empty() || !options.location.empty() || !options.port.empty() ||
        options.comNumber >= 0)
        throw CommandError(ExitCode::Usage,
                           "--all burns every attached instrument: it takes no --serial, "
                           "--location, --port or --com");
}

// Opens and loads each, one after another; one that cannot be opened or refuses the image
// is left out with the reason.
void openAndLoad(const Context& context, const std::string& file,
                 const std::vector<QUNOInstrumentInfo>& attached, std::vector<Unit>& units) {
    for (std::size_t i = 0; i < attached.size(); ++i) {
        Unit& unit = units[i];
        unit.index = i;
        unit.info = attached[i];
        unit.name = instrumentName(attached[i]);
        try {
            if (!heldText(attached[i]).empty())
                throw CommandError(ExitCode::NoInstrument,
                                   heldText(attached[i]) + "; it was not burned");
            unit.connection = std::make_unique<Connection>(context, attached[i].port);
            unit.info = unit.connection->info();
            unit.image = examineImageFile(file);
            loadImage(unit.connection->instrument(), file, unit.image);
        } catch (const CommandError& error) {
            unit.refusal = error.what();
            unit.refusalCode = error.code();
            unit.connection.reset();
        }
    }
}

// The one question for all that will be burned.
void confirmAll(const Context& context, const std::vector<Unit>& units) {
    const Unit* first = nullptr;
    std::size_t count = 0;
    bool large = false;
    std::string which;
    for (const Unit& unit : units) {
        if (!unit.burned()) continue;
        first = first != nullptr ? first : &unit;
        ++count;
        large = large || unit.image.largeImage();
        which += (which.empty() ? "" : ", ") + unit.name + " (firmware " +
                 versionText(unit.image.instrumentFirmware, unit.image.instrumentFirmware2) + ")";
    }
    if (first == nullptr) return;
    const LoadedImage& image = first->image;
    if (image.plan.unburnedTail != 0) context.output().note(tailWarning(image));
    context.confirm(
        "burning replaces the firmware of " + std::to_string(count) + " instrument" +
        (count == 1 ? "" : "s") + ", " + which + ", with the image's " +
        versionText(image.version1, image.version2) +
        (large ? ", and rewrites flash region 3 of those that take a large image" : ""));
}

// Each burn on a thread of its own. A first Ctrl-C is said at once, above the board's lines;
// a second ends the tool with each instrument's state.
void burnAtOnce(const Context& context, std::vector<Unit>& units) {
    BurnBoard board(units.size(), context.showProgress());
    ShieldedStep step{"the burns", true, nullptr, nullptr};
    if (board.shown()) step.showNote = [&board](const std::string& note) { board.note(note); };
    step.standing = [&units] {
        std::vector<std::string> lines;
        lines.reserve(units.size());
        for (const Unit& unit : units) lines.push_back(unit.standing());
        return lines;
    };
    // From the first frame on, a burn cut short leaves its instrument in its boot loader.
    InterruptShield shield(std::move(step));
    std::vector<std::thread> threads;
    for (Unit& unit : units) {
        if (!unit.burned()) continue;
        unit.board = &board;
        threads.emplace_back([&unit] { unit.burn(); });
    }
    for (std::thread& thread : threads) thread.join();
}

// One result for each instrument, in listing order, then the failure that names those that
// failed.
void reportAll(const Context& context, const std::vector<Unit>& units, const std::string& file) {
    std::string names;
    Json failed = Json::array();
    ExitCode code = ExitCode::Ok;
    for (const Unit& unit : units) {
        context.output().result(unit.json(file), unit.line());
        if (!unit.failed()) continue;
        names += (names.empty() ? "" : "; ") + unit.name;
        failed.push_back(unit.name);
        if (code == ExitCode::Ok) code = unit.exitCode();
    }
    if (interrupted())
        throw CommandError(ExitCode::Interrupted,
                           "interrupted during the burns, which ran to their end");
    if (failed.empty()) return;
    Json details = Json::object();
    details["failed"] = failed;
    throw CommandError(code,
                       std::to_string(failed.size()) + " of " + std::to_string(units.size()) +
                           " burns failed: " + names,
                       details);
}

}  // namespace

void runBurnAll(const Context& context, const std::string& file) {
    refuseSelectors(context.options);
    examineImageFile(file);
    const std::vector<QUNOInstrumentInfo> attached = listInstruments();
    if (attached.empty()) throw CommandError(ExitCode::NoInstrument, "no instrument is attached");
    std::vector<Unit> units(attached.size());
    openAndLoad(context, file, attached, units);
    confirmAll(context, units);
    burnAtOnce(context, units);
    reportAll(context, units, file);
}

}  // namespace quno::cli
