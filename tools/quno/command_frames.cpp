// quno setting and quno send: the settings frame and raw command frames.
#include "bytes.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "number_option.h"
#include "quno_sdk.h"

namespace quno::cli {

namespace {

void runSetting(const Context& context, const std::vector<int32_t>& values) {
    Connection connection(context, Connection::Use::Changes);
    QUNOInstrument* instrument = connection.instrument();
    const QUNOStatus status =
        values.size() == 4
            ? QUNOInstrumentUpdateSetting(instrument, values[0], values[1], values[2], values[3])
            : QUNOInstrumentUpdateSettingEx(instrument, values[0], values[1], values[2], values[3],
                                            values[4], values[5]);
    if (status != QUNO_STATUS_OK) throw statusFailure(status, "sending the settings frame");

    Json json = Json::object();
    json["settings"] = values;
    context.output().result(json, "settings sent\n");
}

void runSend(const Context& context, const Bytes& command, int32_t replyLength) {
    Connection connection(context, Connection::Use::Changes);
    Bytes reply(static_cast<std::size_t>(replyLength), 0);
    int32_t received = replyLength;
    const QUNOStatus status = QUNOInstrumentSendCommandEx(
        connection.instrument(), command.data(), static_cast<int32_t>(command.size()),
        replyLength > 0 ? reply.data() : nullptr, replyLength > 0 ? &received : nullptr);
    // A short answer leaves fewer bytes received than asked for, which are shown; a failure
    // with all of them (or none asked for) is the command itself not sent whole.
    const bool shortAnswer = status == QUNO_STATUS_IO && received != replyLength;
    if (status != QUNO_STATUS_OK && !shortAnswer)
        throw statusFailure(status, "sending the command");
    reply.resize(static_cast<std::size_t>(received));

    Json json = Json::object();
    json["sent"] = toHex(command);
    json["reply"] = toHex(reply);
    json["reply_length"] = received;
    std::string text = replyLength > 0 ? "reply: " + toHex(reply) + "\n" : "command sent\n";
    if (shortAnswer) {
        // Show what did arrive before reporting the short answer (with --json: in the error's object).
        if (!context.options.json) context.output().result(json, text);
        throw CommandError(ExitCode::ExchangeFailed,
                           "the instrument answered " + std::to_string(received) + " of " +
                               std::to_string(replyLength) + " bytes",
                           json);
    }
    context.output().result(json, text);
}

}  // namespace

void addSettingCommand(CLI::App& app, Context& context) {
    // Shared with the callback, which runs during parsing, after this function has returned; a
    // plain local would be gone by then.
    auto values = std::make_shared<std::vector<int32_t>>();
    auto* command =
        app.add_subcommand("setting", "Send the settings frame: four or six values, 0 to 255");
    command->add_option("values", *values, "Four or six values, 0 to 255 (decimal or 0x hex)")
        ->option_text("V1 V2 V3 V4 [V5 V6]")
        ->required()
        ->expected(4, 6)
        ->transform(tools::numberIn(0, 255));
    command->callback([&context, values] {
        // The range given to expected() lets five values through, so the count is checked again
        // here.
        if (values->size() != 4 && values->size() != 6)
            throw CLI::ValidationError(
                "setting", "takes four or six values, not " + std::to_string(values->size()));
        const std::vector<int32_t> chosen = *values;
        // Only stores the work. The instrument is opened when the context's command is run.
        context.command = [chosen](const Context& c) { runSetting(c, chosen); };
    });
}

void addSendCommand(CLI::App& app, Context& context) {
    auto bytes = std::make_shared<std::vector<std::string>>();
    // Stays 0 without --reply, which means that no answer is read.
    auto replyLength = std::make_shared<int32_t>(0);
    auto* command = app.add_subcommand("send", "Send a raw command frame and read its reply");
    command->add_option("bytes", *bytes, "The frame's bytes in hex: 12 55 AA, or 1255AA")
        ->required();
    command->add_option("--reply", *replyLength, "Read N reply bytes (the instrument has 100 ms)")
        ->option_text("N")
        ->transform(tools::numberIn(0, 65536, true));
    command->callback([&context, bytes, replyLength] {
        // Parsed in the callback, so malformed hex is refused before an instrument is opened.
        const Bytes frame = parseHexArguments(*bytes);
        const int32_t length = *replyLength;
        context.command = [frame, length](const Context& c) { runSend(c, frame, length); };
    });
}

}  // namespace quno::cli
