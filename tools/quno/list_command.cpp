// quno list: the attached instruments with their identity (port, USB serial number, USB
// location, COM number), whether another program holds each, and whether each answers
// identify.
#include <cstdio>

#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "instrument_info.h"

namespace quno::cli {

namespace {

enum class Probe { Identified, NoAnswer, NotAsked };

const char* probeText(Probe probe) {
    switch (probe) {
        case Probe::Identified: return "yes";
        case Probe::NoAnswer: return "no";
        case Probe::NotAsked: break;
    }
    return "-";
}

struct Listed {
    QUNOInstrumentInfo info;
    Probe probe = Probe::NoAnswer;
    int32_t firmware[2] = {0, 0};
};

// Opens the instrument on its own port, which identifies it as every open does, and takes
// its firmware version from what that identify answered; one held elsewhere is not touched.
void probe(Listed& entry) {
    if (entry.info.inUse != QUNO_PORT_FREE) {
        entry.probe = Probe::NotAsked;
        return;
    }
    QUNOInstrument* instrument = nullptr;
    if (QUNOOpenInstrument(entry.info.port, nullptr, nullptr, 0, &instrument) != QUNO_STATUS_OK)
        return;
    QUNOInstrumentInfo opened = tool::emptyInstrumentInfo();
    if (QUNOInstrumentGetInfo(instrument, &opened) == QUNO_STATUS_OK && opened.firmware1 >= 0) {
        entry.probe = Probe::Identified;
        entry.firmware[0] = opened.firmware1;
        entry.firmware[1] = opened.firmware2;
    }
    QUNOCloseInstrument(instrument);
}

std::string orDash(const char* text) { return text[0] != '\0' ? text : "-"; }

const char* inUseText(int32_t use) {
    switch (use) {
        case QUNO_PORT_FREE: return "no";
        case QUNO_PORT_HELD_ELSEWHERE: return "yes (another program)";
        default: return "yes";
    }
}

void runList(const Context& context) {
    std::vector<Listed> listed;
    for (const QUNOInstrumentInfo& info : listInstruments()) {
        Listed entry{info, Probe::NoAnswer, {0, 0}};
        probe(entry);
        listed.push_back(entry);
    }

    Json json = Json::object();
    Json array = Json::array();
    std::string text;
    for (const Listed& entry : listed) {
        Json item = instrumentJson(entry.info);
        item["in_use"] = entry.info.inUse != QUNO_PORT_FREE;
        const char* heldBy = tool::heldByName(entry.info.inUse);
        item["held_by"] = heldBy != nullptr ? Json(heldBy) : Json();
        item["identified"] = entry.probe == Probe::Identified;
        // Every entry has the key; null when the instrument did not identify.
        item["firmware_version"] =
            entry.probe == Probe::Identified ? Json{entry.firmware[0], entry.firmware[1]} : Json();
        array.push_back(item);

        char line[400];
        std::snprintf(line, sizeof line,
                      "COM%-4s identified: %-5s serial: %-12s location: %-10s in use: %-3s ",
                      entry.info.com >= 0 ? std::to_string(entry.info.com).c_str() : "-",
                      probeText(entry.probe), orDash(entry.info.serial).c_str(),
                      orDash(entry.info.location).c_str(), inUseText(entry.info.inUse));
        text += line + std::string(entry.info.port) + "\n";
    }
    json["instruments"] = array;
    if (listed.empty()) text = "no instrument present\n";
    context.output().result(json, text);
}

}  // namespace

void addListCommand(CLI::App& app, Context& context) {
    auto* command = app.add_subcommand(
        "list", "List the attached instruments: port, serial, location, COM, in use, identify");
    command->callback([&context] { context.command = runList; });
}

}  // namespace quno::cli
