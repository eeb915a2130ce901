#include "connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "code_texts.h"
#include "exit_codes.h"
#include "instrument_info.h"
#include "terminal.h"

namespace quno::cli {

namespace {

// A connection that takes longer than this is announced on a terminal.
constexpr std::chrono::milliseconds kQuietWait{300};

// What the instrument must match; an empty text or a negative COM number matches any.
struct Selectors {
    std::string port;  // a listed port, byte for byte
    std::string serial;
    std::string location;
    int32_t com = -1;
    std::string shownPort;  // the port as the user named it, for messages
};

Selectors selectorsOf(const CommonOptions& options, const std::string& port) {
    Selectors selectors{port.empty() ? options.portSelector : port, options.serial,
                        options.location, options.comNumber, port.empty() ? options.port : port};
    return selectors;
}

bool selects(const std::string& wanted, const char* value) {
    return wanted.empty() || wanted == value;
}

bool matches(const Selectors& selectors, const QUNOInstrumentInfo& info) {
    return selects(selectors.port, info.port) && selects(selectors.serial, info.serial) &&
           selects(selectors.location, info.location) &&
           (selectors.com < 0 || selectors.com == info.com);
}

// The port and the COM number each name one device: when that device is attached and does
// not match the other selectors, nothing will.
bool namedButOther(const Selectors& selectors, const QUNOInstrumentInfo& info) {
    const bool named = (!selectors.port.empty() && selectors.port == info.port) ||
                       (selectors.com >= 0 && selectors.com == info.com);
    return named && !matches(selectors, info);
}

std::string selectorsText(const Selectors& selectors) {
    std::string text;
    if (!selectors.serial.empty()) text += " with serial number " + selectors.serial;
    if (!selectors.location.empty()) text += " at location " + selectors.location;
    if (selectors.com >= 0) text += " on COM" + std::to_string(selectors.com);
    if (!selectors.shownPort.empty()) text += " at " + selectors.shownPort;
    return text;
}

// "; attached: QSIM0001, QSIM0002": what the user may choose from instead; a hint when
// nothing is attached.
std::string attachedText(const std::vector<QUNOInstrumentInfo>& attached) {
    if (attached.empty()) return " (is it plugged in, and is its port free?)";
    std::string text;
    for (const QUNOInstrumentInfo& info : attached) {
        text += text.empty() ? "; attached: " : ", ";
        text += info.serial[0] != '\0' ? std::string(info.serial)
                                       : "no serial number (" + std::string(info.port) + ")";
    }
    return text;
}

std::vector<QUNOInstrumentInfo> attachedNow() {
    try {
        return listInstruments();
    } catch (const CommandError&) {
        return {};
    }
}

[[noreturn]] void failNoneMatches(const Selectors& selectors, const std::string& how) {
    throw CommandError(ExitCode::NoInstrument, "no instrument" + selectorsText(selectors) + how +
                                                   attachedText(attachedNow()));
}

// Says at once what the listing tells: the instrument chosen by port or COM number is
// another, or every one that matches is held by another program. Waiting could not change
// either.
void refuseWhatCannotOpen(const Selectors& selectors) {
    const std::vector<QUNOInstrumentInfo> attached = attachedNow();
    std::vector<QUNOInstrumentInfo> matching;
    for (const QUNOInstrumentInfo& info : attached) {
        if (namedButOther(selectors, info)) failNoneMatches(selectors, " matches");
        if (matches(selectors, info)) matching.push_back(info);
    }
    const bool allHeld = !matching.empty() && std::all_of(matching.begin(), matching.end(),
                                                          [](const QUNOInstrumentInfo& info) {
                                                              return !heldText(info).empty();
                                                          });
    if (!allHeld) return;
    std::string names;
    for (const QUNOInstrumentInfo& info : matching)
        names += (names.empty() ? "" : "; ") + instrumentName(info);
    throw CommandError(
        ExitCode::NoInstrument,
        names + (matching.size() == 1 ? " is attached, but " + heldText(matching.front())
                                      : " are attached, but other programs hold their ports"));
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

struct Opened {
    QUNOStatus status = QUNO_STATUS_NOT_FOUND;
    QUNOInstrument* instrument = nullptr;
};

// One open within `milliseconds`: by COM number when that is the one thing that names the
// device, else by port, serial number and location; what the open did not select by itself
// is checked once it is open.
Opened openOnce(const Selectors& selectors, uint32_t milliseconds) {
    Opened opened;
    opened.status =
        selectors.com >= 0 && selectors.port.empty()
            ? QUNOOpenInstrumentByCom(selectors.com, milliseconds, &opened.instrument)
            : QUNOOpenInstrument(orNull(selectors.port), orNull(selectors.serial),
                                 orNull(selectors.location), milliseconds, &opened.instrument);
    if (opened.status != QUNO_STATUS_OK) return opened;
    QUNOInstrumentInfo info = tool::emptyInstrumentInfo();
    QUNOInstrumentGetInfo(opened.instrument, &info);
    if (matches(selectors, info)) return opened;
    QUNOCloseInstrument(opened.instrument);
    return Opened{};
}

// A first open that does not wait tells at once a port held where the listing cannot tell
// (on Windows, or without the library's lock); then the wait for one to be plugged in.
Opened openWithin(const Selectors& selectors, uint32_t milliseconds) {
    const Opened first = openOnce(selectors, 0);
    if (first.status != QUNO_STATUS_NOT_FOUND || milliseconds == 0) return first;
    return openOnce(selectors, milliseconds);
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
    std::vector<QUNOInstrumentInfo> list;
    if (!tool::listAttached(list))
        throw CommandError(ExitCode::Unavailable, "the system's USB devices could not be listed");
    return list;
}

std::string heldText(const QUNOInstrumentInfo& info) {
    return info.inUse == QUNO_PORT_HELD_ELSEWHERE ? "another program holds its port" : "";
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
    const Selectors selectors = selectorsOf(options, port);
    setInterruptActivity("while waiting for the instrument; nothing was sent to it");
    refuseWhatCannotOpen(selectors);
    // The wait runs beside this thread so that a long one can be announced; Ctrl-C ends the
    // process from the thread that takes the stop signals (stop_signals.h).
    const uint32_t limit = options.timeoutMs;
    std::future<Opened> opening =
        std::async(std::launch::async, [selectors, limit] { return openWithin(selectors, limit); });
    if (opening.wait_for(kQuietWait) != std::future_status::ready && stderrIsTerminal())
        context.output().note("waiting up to " + std::to_string(options.timeoutMs) +
                              " ms for the instrument (Ctrl-C stops the wait)");
    const Opened opened = opening.get();
    switch (opened.status) {
        case QUNO_STATUS_OK: break;
        case QUNO_STATUS_NOT_FOUND:
            failNoneMatches(selectors,
                            " was found within " + std::to_string(options.timeoutMs) + " ms");
        case QUNO_STATUS_BUSY:
        case QUNO_STATUS_ACCESS:
            throw CommandError(ExitCode::NoInstrument, "an instrument" + selectorsText(selectors) +
                                                           " is attached, but " +
                                                           tool::statusMessage(opened.status));
        default: throw statusFailure(opened.status, "opening the instrument");
    }
    instrument_ = opened.instrument;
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
