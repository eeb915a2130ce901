/*
 * Turns the text and number knobs of SimOptions into a running simulated instrument, and writes
 * its memories back to files afterwards. makeSimInstrument first fills an InstrumentState (version
 * bytes, readout, restart behaviour, file content), then moves it into the instrument, and last
 * sets what belongs to the instrument itself: log limit, pacing, faults and drop-off. The small
 * parsers check ranges before narrowing and throw std::invalid_argument, so a bad knob means no
 * instrument is returned. saveSimFiles is the counterpart for the end of a run and should get the
 * same options, since the paths in them serve both loading and saving.
 */
#include "sim_instrument.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <algorithm>

#include "region_table.h"
#include "memory_file.h"
#include "number_text.h"

namespace quno::tools {

namespace {

constexpr std::size_t kServedFrameLogLimit = 1024;

uint8_t parseByte(const std::string& text, const std::string& what) {
    const std::optional<uint64_t> value = parseNumber(text, false);
    // The range is checked on the wide value, before the cast: 256 would otherwise wrap to 0 and
    // pass as a valid byte.
    if (!value || *value > 255)
        throw std::invalid_argument(what + " must be a number from 0 to 255, not '" + text + "'");
    return static_cast<uint8_t>(*value);
}

long parseCount(const std::string& text, const std::string& what) {
    const std::optional<uint64_t> value = parseNumber(text, true);
    // The INT32_MAX bound keeps the result within a 32-bit long, and within the int that
    // parseFault casts times= to.
    if (!value || *value > INT32_MAX)
        throw std::invalid_argument(what + " must be a count (decimal or 0x hex), not '" + text +
                                    "'");
    return static_cast<long>(*value);
}

// "3,1,0,0,0,1234": the mode byte, status bytes 2-5 and the raw value.
sim::InstrumentState::Readout parseReadout(const std::string& text) {
    std::vector<long> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        // Without a further comma, npos - at is still a huge length, which substr cuts at the end
        // of the text, so the last field needs no special case.
        fields.push_back(parseCount(text.substr(at, comma - at), "a readout field"));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Checked before any indexing, as the code below reads fields[0] to fields[5] unconditionally.
    if (fields.size() != 6)
        throw std::invalid_argument("the readout must read MODE,S2,S3,S4,S5,RAW");
    sim::InstrumentState::Readout readout;
    // The first five fields go to status[0] to status[4] and the sixth to raw: "3,1,0,0,0,1234"
    // gives status 3, 1, 0, 0, 0 and raw 1234.
    for (std::size_t i = 0; i < 5; ++i) {
        if (fields[i] > 255) throw std::invalid_argument("a readout status byte must be 0 to 255");
        readout.status[i] = static_cast<uint8_t>(fields[i]);
    }
    if (fields[5] > 0xFFFF) throw std::invalid_argument("the raw readout value must be 0 to 65535");
    readout.raw = static_cast<uint16_t>(fields[5]);
    return readout;
}

}  // namespace

sim::AnswerFault parseFault(const std::string& description, const std::vector<std::string>& kinds) {
    sim::AnswerFault fault;
    // The head is all before the first comma, and a colon splits it into kind and frame:
    // "late:X,delay=50" has the head "late:X", kind "late" and frame "X". Without a colon,
    // frameKind keeps its default.
    std::string head = description.substr(0, description.find(','));
    std::string kind = head.substr(0, head.find(':'));
    if (head.find(':') != std::string::npos) {
        fault.frameKind = head.substr(head.find(':') + 1);
        if (std::find(kinds.begin(), kinds.end(), fault.frameKind) == kinds.end()) {
            std::string list;
            for (const std::string& name : kinds) list += (list.empty() ? "" : ", ") + name;
            throw std::invalid_argument("unknown frame '" + fault.frameKind + "' in fault '" +
                                        description + "' (" + list + ")");
        }
    }
    if (kind == "silent")
        fault.kind = sim::AnswerFault::Kind::Silent;
    else if (kind == "short")
        fault.kind = sim::AnswerFault::Kind::Short;
    else if (kind == "late") {
        fault.kind = sim::AnswerFault::Kind::Late;
        // Set before the settings are read, so that a delay= further on replaces it.
        fault.delay = std::chrono::milliseconds(kDefaultLateDelayMs);
    } else if (kind == "garbage")
        fault.kind = sim::AnswerFault::Kind::Garbage;
    else
        throw std::invalid_argument("unknown fault '" + kind +
                                    "' (silent, short, late or garbage)");

    // `at` stays on the comma before the current setting. In "late,delay=50,times=2" it is 4 and
    // `next` 13, which cuts out the 8 characters "delay=50". A repeated setting takes its last
    // value, and a trailing comma gives an empty name, which is refused.
    std::size_t at = description.find(',');
    while (at != std::string::npos) {
        const std::size_t next = description.find(',', at + 1);
        const std::string setting = description.substr(
            at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const std::size_t equals = setting.find('=');
        const std::string name = setting.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : setting.substr(equals + 1);
        if (name == "length")
            fault.length = static_cast<std::size_t>(parseCount(value, "length"));
        else if (name == "delay")
            fault.delay = std::chrono::milliseconds(parseCount(value, "delay"));
        else if (name == "times")
            fault.remaining = static_cast<int>(parseCount(value, "times"));
        else
            throw std::invalid_argument("unknown fault setting '" + name +
                                        "' (length, delay or times)");
        at = next;
    }
    return fault;
}

std::shared_ptr<sim::Instrument> makeSimInstrument(const SimOptions& options) {
    const std::size_t dot = options.firmware.find('.');
    if (dot == std::string::npos)
        throw std::invalid_argument("the firmware version must read A.B, as 3.1");
    sim::InstrumentState state;
    state.infoBlock =
        sim::makeInfoBlock(parseByte(options.firmware.substr(0, dot), "firmware byte 14"),
                           parseByte(options.firmware.substr(dot + 1), "firmware byte 15"));
    state.readout = parseReadout(options.readout);
    // An empty comeBackAfter stands for never returning; a delay of 0 is still a value, so
    // noReturn takes precedence over restartDelayMs.
    if (options.noReturn)
        state.bootLoader.comeBackAfter.reset();
    else
        state.bootLoader.comeBackAfter = std::chrono::milliseconds(options.restartDelayMs);
    // The flash and the memory map end where their last regions do.
    if (!options.flashFile.empty())
        loadMemoryFile(state.flash, options.flashFile, "flash",
                       tool::kFlashRegions.back().base + tool::kFlashRegions.back().size);
    // The limit comes from the table's final entry, so that entry must stay the one that ends
    // highest.
    if (!options.memMapFile.empty())
        loadMemoryFile(state.memoryMap, options.memMapFile, "memory-map",
                       tool::kMemMapRegions.back().base + tool::kMemMapRegions.back().size);

    // The state is moved away here, so everything that goes into it, file content included, must
    // be set above.
    std::shared_ptr<sim::Instrument> instrument = sim::makeInstrument(std::move(state));
    // Nothing in the tools reads the frame log: keep it small for instruments served for hours.
    instrument->limitFrameLog(kServedFrameLogLimit);
    instrument->setUsbPacing(options.usbPacing);
    // Fault descriptions can only be checked once the instrument exists, because it supplies the
    // frame names they may use.
    const std::vector<std::string> kinds = instrument->frameKinds();
    for (const std::string& fault : options.faults) instrument->addFault(parseFault(fault, kinds));
    // Zero is a real count and is passed on; a negative one must not reach the cast, which would
    // make it a huge unsigned number.
    if (options.dropOffAfter >= 0)
        instrument->dropOffAfterFrames(static_cast<std::size_t>(options.dropOffAfter));
    return instrument;
}

void saveSimFiles(const sim::Instrument& instrument, const SimOptions& options) {
    if (options.flashFile.empty() && options.memMapFile.empty()) return;
    // Both files are written from this one copy, so they show the same moment. If saving the flash
    // throws, the memory map is not written.
    const sim::InstrumentState state = instrument.stateCopy();
    if (!options.flashFile.empty()) saveMemoryFile(state.flash, options.flashFile, "flash");
    if (!options.memMapFile.empty())
        saveMemoryFile(state.memoryMap, options.memMapFile, "memory-map");
}

}  // namespace quno::tools
