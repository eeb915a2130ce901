// quno list: the present device interfaces and whether each instrument answers identify.
//
// The exports speak only to the one connected instrument and keep interface paths to
// themselves, so listing goes through the library's own platform enumeration, and each
// instrument interface is probed with identify on its own port, as the library's search does,
// without touching the library's connection.
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"
#include "link/exchange.h"
#include "link/frames.h"
#include "link/port_timeouts.h"
#include "platform/platform.h"

namespace quno::cli {

namespace {

enum class Probe { NotProbed, Identified, NoAnswer, CannotOpen };

const char* probeText(Probe probe) {
    switch (probe) {
        case Probe::Identified: return "yes";
        case Probe::NoAnswer: return "no";
        case Probe::CannotOpen: return "busy";
        case Probe::NotProbed: break;
    }
    return "-";
}

struct Listed {
    platform::DeviceInterface interface;
    Probe probe = Probe::NotProbed;
    DeviceInfoBlock block;
};

Probe probeInstrument(const platform::DeviceInterface& interface, DeviceInfoBlock& block) {
    auto port = platform::current().openSerialPort(interface.openPath);
    if (!port) return Probe::CannotOpen;
    prepareOpenedPort(*port);
    const auto request = frames::identifyRequest();
    const ExchangeResult result = exchange(
        *port, request.data(), static_cast<int>(request.size()),
        wholeAnswer(block.bytes.data(), static_cast<int>(block.bytes.size())), kNormalAnswerMs);
    if (result.answered() && frames::hasInstrumentSignature(block)) return Probe::Identified;
    // Tell a device that answered wrongly that it was not taken, as the library's search does.
    port->write(&frames::kRejectionByte, 1);
    port->purge();
    return Probe::NoAnswer;
}

void runList(const Context& context) {
    std::vector<platform::DeviceInterface> interfaces;
    if (!platform::current().listInterfaces(interfaces))
        throw CommandError(ExitCode::Unavailable,
                           "the system's USB device interfaces could not be listed");

    std::vector<Listed> listed;
    for (const auto& interface : interfaces) {
        if (!interface.isInstrument) continue;
        Listed entry{interface, Probe::NotProbed, {}};
        entry.probe = probeInstrument(interface, entry.block);
        listed.push_back(entry);
    }

    Json json = Json::object();
    Json array = Json::array();
    std::string text;
    for (const Listed& entry : listed) {
        Json item = Json::object();
        item["path"] = entry.interface.interfacePath;
        item["port"] = entry.interface.openPath;
        item["com"] = entry.interface.comNumber;
        item["identified"] = entry.probe == Probe::Identified;
        item["busy"] = entry.probe == Probe::CannotOpen;
        // Every entry has the key; null when the instrument did not identify.
        item["firmware_version"] =
            entry.probe == Probe::Identified
                ? Json{entry.block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset],
                       entry.block.bytes[DeviceInfoBlock::kFirmwareVersion2Offset]}
                : Json();
        array.push_back(item);

        char line[96];
        std::snprintf(line, sizeof line, "COM%-4d identified: %-5s ", entry.interface.comNumber,
                      probeText(entry.probe));
        text += line + entry.interface.openPath + "  " + entry.interface.interfacePath + "\n";
    }
    json["instruments"] = array;
    if (listed.empty()) text = "no instrument present\n";
    context.output().result(json, text);
}

}  // namespace

void addListCommand(CLI::App& app, Context& context) {
    auto* command =
        app.add_subcommand("list", "List the instruments present and whether they identify");
    command->callback([&context] { context.command = runList; });
}

}  // namespace quno::cli
