// quno info: the connected instrument's identity and the library's version.
#include <cstdio>

#include "commands.h"
#include "connection.h"
#include "identity.h"
#include "version_text.h"

namespace quno::cli {

namespace {

void runInfo(const Context& context) {
    Connection connection(context);
    const Identity identity = identityOf(connection.instrument());

    Json json = Json::object();
    json["signature"] = identity.signature;
    json["firmware_version"] = {identity.firmware1, identity.firmware2};
    json["info_block"] = toHex(identity.infoBlock);
    json["library_version"] = libraryVersionText();
    json["instrument"] = instrumentJson(connection.info());

    char text[1024];
    std::snprintf(text, sizeof text,
                  "signature:         %s\n"
                  "firmware version:  %u.%u (bytes 14 and 15)\n"
                  "library version:   %s\n"
                  "instrument:        %s\n",
                  identity.signature.c_str(), identity.firmware1, identity.firmware2,
                  libraryVersionText().c_str(), instrumentName(connection.info()).c_str());
    context.output().result(json, text);
}

}  // namespace

void addInfoCommand(CLI::App& app, Context& context) {
    auto* command =
        app.add_subcommand("info", "Identify the instrument: signature, firmware version");
    // Parsing only stores runInfo; it runs later, so the line is checked before any instrument is
    // opened.
    command->callback([&context] { context.command = runInfo; });
}

}  // namespace quno::cli
