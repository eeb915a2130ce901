// quno info: the connected instrument's identity and the library's version.
#include <cstdio>

#include "commands.h"
#include "connection.h"
#include "identity.h"
#include "quno_sdk.h"

namespace quno::cli {

namespace {

std::string libraryVersionText() {
    const auto version = static_cast<uint32_t>(QUNOGetVersion());
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

void runInfo(const Context& context) {
    Connection connection(context.options);
    const Identity identity = askIdentity();

    Json json = Json::object();
    json.set("signature", identity.signature);
    json.set("firmware_version", Json::array().push(identity.firmware1).push(identity.firmware2));
    json.set("info_block", toHex(identity.infoBlock));
    json.set("library_version", libraryVersionText());

    char text[256];
    std::snprintf(text, sizeof text,
                  "signature:         %s\n"
                  "firmware version:  %u.%u (bytes 14 and 15)\n"
                  "library version:   %s\n",
                  identity.signature.c_str(), identity.firmware1, identity.firmware2,
                  libraryVersionText().c_str());
    context.output().result(json, text);
}

}  // namespace

void addInfoCommand(CLI::App& app, Context& context) {
    auto* command = app.add_subcommand("info", "Identify the instrument: signature, firmware version");
    command->callback([&context] { context.command = runInfo; });
}

}  // namespace quno::cli
