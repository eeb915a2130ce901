#include "connection.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "exit_codes.h"
#include "instrument_info.h"
#include "terminal.h"

namespace quno::cli {

namespace {

// A connection that takes longer than this is announced on a terminal.
constexpr std::chrono::milliseconds kQuietWait{300};
// How often a wait for an instrument of a given COM number looks again: the library selects by
// port, serial number and location, so a COM number is looked up in its listing.
constexpr std::chrono::milliseconds kComLookAgain{200};

std::string selectorsText(const CommonOptions& options, const std::string& port) {
    std::string text;
    if (!options.serial.empty()) text += " with serial number " + options.serial;
    if (!options.location.empty()) text += " at location " + options.location;
    if (options.comNumber >= 0) text += " on COM" + std::to_string(options.comNumber);
    if (!port.empty()) text += " at " + port;
    return text;
}

std::string notFound(const CommonOptions& options, const std::string& port) {
    return "no instrument" + selectorsText(options, port) + " was found within " +
           std::to_string(options.timeoutMs) + " ms (is it plugged in, and is its port free?)";
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Opens the instrument with COM number `com` that matches the other selectors, looking it up
// in the listing until it can be opened or `timeoutMs` have passed.
QUNOInstrument* openByCom(int32_t com, const CommonOptions& options) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    for (;;) {
        std::vector<QUNOInstrumentInfo> attached;
        try {
            attached = listInstruments();
        } catch (const CommandError&) {
        }
        for (const QUNOInstrumentInfo& info : attached) {
            if (info.com != com) continue;
            QUNOInstrument* instrument = nullptr;
            if (QUNOOpenInstrument(info.port, orNull(options.serial), orNull(options.location), 0,
                                   &instrument) == QUNO_STATUS_OK)
                return instrument;
        }
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(kComLookAgain);
    }
}

}  // namespace

std::string instrumentName(const QUNOInstrumentInfo& info) {
    std::string name = info.serial[0] != '\0' ? "serial " + std::string(info.serial)
                                              : std::string("no serial number");
    if (info.location[0] != '\0') name += " at location " + std::string(info.location);
    return name + " (" + info.port + ")";
}

Json instrumentJson(const QUNOInstrumentInfo& info) {
    Json json = Json::object();
    json["port"] = info.port;
    json["serial"] = info.serial;
    json["location"] = info.location;
    json["com"] = info.com;
    return json;
}

std::vector<QUNOInstrumentInfo> listInstruments() {
    // The count may grow between the two calls: list again until everything fits.
    std::vector<QUNOInstrumentInfo> list;
    for (;;) {
        int32_t count = 0;
        if (QUNOListInstruments(list.data(), static_cast<int32_t>(list.size()), &count) !=
            QUNO_STATUS_OK)
            throw CommandError(ExitCode::Unavailable,
                               "the system's USB devices could not be listed");
        if (static_cast<std::size_t>(count) <= list.size()) {
            list.resize(static_cast<std::size_t>(count));
            return list;
        }
        list.resize(static_cast<std::size_t>(count), tool::emptyInstrumentInfo());
    }
}

Connection::Connection(const Context& context, Use use) {
    open(context, "");
    const CommonOptions& options = context.options;
    const bool chosen = !options.serial.empty() || !options.location.empty() ||
                        !options.port.empty() || options.comNumber >= 0;
    if (use != Use::Changes || chosen || options.quiet) return;
    int32_t attached = 0;
    // The one opened here counts, listed as in use.
    if (QUNOListInstruments(nullptr, 0, &attached) == QUNO_STATUS_OK && attached > 1)
        std::fprintf(stderr,
                     "quno: note: %d instruments are attached; this works on the one with %s "
                     "(choose with --serial, --location, --port or --com)\n",
                     static_cast<int>(attached), instrumentName(info_).c_str());
}

Connection::Connection(const Context& context, const std::string& port) { open(context, port); }

void Connection::open(const Context& context, const std::string& port) {
    const CommonOptions& options = context.options;
    setInterruptActivity("while waiting for the instrument; nothing was sent to it");
    // The wait runs beside this thread so that a long one can be announced; Ctrl-C ends the
    // process from the thread that takes the stop signals (stop_signals.h).
    std::future<QUNOInstrument*> opening =
        std::async(std::launch::async, [&options, &port]() -> QUNOInstrument* {
            if (port.empty() && options.comNumber >= 0)
                return openByCom(options.comNumber, options);
            // --port makes the library see that one device alone (port_override.h).
            QUNOInstrument* instrument = nullptr;
            return QUNOOpenInstrument(orNull(port), orNull(options.serial),
                                      orNull(options.location), options.timeoutMs,
                                      &instrument) == QUNO_STATUS_OK
                       ? instrument
                       : nullptr;
        });
    if (opening.wait_for(kQuietWait) != std::future_status::ready && stderrIsTerminal())
        context.output().note("waiting up to " + std::to_string(options.timeoutMs) +
                              " ms for the instrument (Ctrl-C stops the wait)");
    instrument_ = opening.get();
    if (instrument_ == nullptr)
        throw CommandError(ExitCode::NoInstrument,
                           notFound(options, port.empty() ? options.port : port));
    // Fills nothing only for a null or too small record: info_ is neither.
    QUNOInstrumentGetInfo(instrument_, &info_);
    setInterruptActivity("while talking to the instrument");
}

Connection::~Connection() { release(); }

void Connection::release() {
    if (instrument_ == nullptr) return;
    QUNOCloseInstrument(instrument_);
    instrument_ = nullptr;
}

}  // namespace quno::cli
