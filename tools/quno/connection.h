// The instrument a command works on: opened on construction by the selectors of the common
// options (--serial, --location, --port, --com, each that is given must match), closed when it
// ends, on every path.
#pragma once

#include <string>
#include <vector>

#include "context.h"
#include "instrument_info.h"
#include "json.h"
#include "quno_sdk.h"

namespace quno::cli {

// "serial QS0001 at location 1-2 (/dev/ttyACM0)": how an instrument is named to the user.
std::string instrumentName(const QUNOInstrumentInfo& info);

// The identity as a command's JSON result carries it: port, serial, location, com.
Json instrumentJson(const QUNOInstrumentInfo& info);

class Connection {
public:
    // Whether the command changes the instrument: one that does says which instrument it
    // works on when several are attached and none was chosen.
    enum class Use { Reads, Changes };

    // Opens within the --timeout limit. Throws CommandError(NoInstrument) otherwise: at once
    // when the instrument chosen is attached but held by another program (or may not be
    // opened), and naming the attached instruments when none matches. On a terminal a wait
    // that lasts says so; Ctrl-C ends it at once (see terminal.h).
    explicit Connection(const Context& context, Use use = Use::Reads);
    // Opens exactly the instrument at `port` (an entry of QUNOListInstruments), within the
    // --timeout limit.
    Connection(const Context& context, const std::string& port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QUNOInstrument* instrument() const { return instrument_; }
    // The instrument's identity as it was opened.
    const QUNOInstrumentInfo& info() const { return info_; }

    // Closes the instrument now instead of at the end.
    void release();

private:
    void open(const Context& context, const std::string& port);

    QUNOInstrument* instrument_ = nullptr;
    QUNOInstrumentInfo info_ = tool::emptyInstrumentInfo();
};

// Every attached instrument, in the library's listing order. Throws CommandError(Unavailable)
// when the system cannot list its devices.
std::vector<QUNOInstrumentInfo> listInstruments();

// Why `info`'s port cannot be opened, said at once (another program holds it); empty when
// nothing the listing tells keeps it from being opened.
std::string heldText(const QUNOInstrumentInfo& info);

}  // namespace quno::cli
