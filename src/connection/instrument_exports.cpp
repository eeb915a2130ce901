// QUNOListInstruments, QUNOOpenInstrument, QUNOCloseInstrument, QUNOGetInstrumentInfo and
// QUNOGetConnectedInstrumentInfo:
// the attached instruments, and instruments opened as objects of their own.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/instrument_handle.h"
#include "connection/monitor.h"
#include "core/abi_boundary.h"
#include "core/port_holds.h"
#include "link/discovery.h"
#include "link/discovery_identity.h"
#include "platform/platform.h"

namespace quno {

namespace {

template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

void fillInfo(QUNOInstrumentInfo& info, const InstrumentIdentity& identity, bool inUse) {
    info = QUNOInstrumentInfo{};
    copyText(info.port, identity.port);
    copyText(info.serial, identity.serialNumber);
    copyText(info.location, identity.location);
    info.com = identity.comNumber;
    info.inUse = inUse ? 1 : 0;
}

// In use: held by this library (its table of open ports), or by an open file whose claim
// the system records. Found without opening the port: an open raises the modem lines, which
// may reset the device, and a port this process may not open is not therefore in use.
bool portInUse(const platform::DeviceInterface& present) {
    if (isPortHeldHere(present.interfacePath)) return true;
    return platform::current().portClaim(present.openPath) == platform::PortClaimState::Held;
}

bool selects(const char* selector, const std::string& value) {
    return selector == nullptr || selector[0] == '\0' || value == selector;
}

int32_t listInstruments(QUNOInstrumentInfo* list, int32_t capacity) {
    std::vector<platform::DeviceInterface> interfaces;
    if (!platform::current().listInterfaces(interfaces)) return -1;
    interfaces.erase(std::remove_if(interfaces.begin(), interfaces.end(),
                                    [](const auto& present) { return !present.isInstrument; }),
                     interfaces.end());
    sortForDiscovery(interfaces);
    const int32_t count = static_cast<int32_t>(interfaces.size());
    if (list != nullptr) {
        for (int32_t i = 0; i < std::min(count, capacity); ++i)
            fillInfo(list[i], identityOf(interfaces[static_cast<std::size_t>(i)]),
                     portInUse(interfaces[static_cast<std::size_t>(i)]));
    }
    return count;
}

// The instrument that matches every selector given, opened; null, with `outcome` saying why,
// when none could be opened within the limit.
QUNOInstrument* openSelected(const char* port, const char* serial, const char* location,
                             uint32_t milliseconds, SearchOutcome& outcome) {
    const std::string wantedPort = port ? port : "";
    const std::string wantedSerial = serial ? serial : "";
    const std::string wantedLocation = location ? location : "";
    auto handle = std::make_unique<QUNOInstrument>();
    Instrument& instrument = handle->instrument;

    // Starting the device notifications lets a device plugged in during the search be
    // found at once.
    Monitor::startNotificationsOnce();
    const CandidateFilter matches = [=](const platform::DeviceInterface& present) {
        return selects(wantedPort.c_str(), present.openPath) &&
               selects(wantedSerial.c_str(), present.serialNumber) &&
               selects(wantedLocation.c_str(), present.location);
    };
    outcome = openInstrumentWithin(instrument, matches, milliseconds);
    if (outcome != SearchOutcome::Opened) return nullptr;

    // From now on it is this one instrument, whoever else is attached.
    handle->opened = instrument.identity.get();
    instrument.ownCandidates = sameInstrumentFilter(handle->opened);
    return handle.release();
}

}  // namespace

}  // namespace quno

extern "C" {

QUNO_API int32_t QUNO_CALL QUNOListInstruments(QUNOInstrumentInfo* list, int32_t capacity) {
    return quno::guardedCall<int32_t>(-1, [&] { return quno::listInstruments(list, capacity); });
}

QUNO_API QUNOInstrument* QUNO_CALL QUNOOpenInstrument(const char* port, const char* serial,
                                                      const char* location, uint32_t milliseconds) {
    return quno::guardedCall<QUNOInstrument*>(nullptr, [&] {
        quno::SearchOutcome outcome = quno::SearchOutcome::NotFound;
        return quno::openSelected(port, serial, location, milliseconds, outcome);
    });
}

QUNO_API void QUNO_CALL QUNOCloseInstrument(QUNOInstrument* instrument) {
    quno::guardedCall<int>(0, [&] {
        if (instrument == nullptr) return 0;
        bool ended = true;
        (void)instrument->instrument.monitor().stop(ended);
        // A watch thread that could not be ended in time may still reach the instrument
        // once the host's report returns: the instrument is then left to it (its port is
        // closed all the same) rather than freed under it.
        if (!ended) {
            instrument->instrument.port.close();
            return 0;
        }
        delete instrument;  // closes its port (once a transfer still running has ended)
        return 0;
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentWatch(QUNOInstrument* instrument,
                                                 QUNOConnectionReport report, void* user) {
    return quno::guardedCall<bool>(false, [&] {
        if (instrument == nullptr) return false;
        quno::Monitor& monitor = instrument->instrument.monitor();
        monitor.setCandidates(instrument->instrument.ownCandidates);
        return monitor.start([report, user, instrument](int32_t connected) {
            if (report != nullptr) report(user, instrument, connected);
        });
    });
}

QUNO_API int32_t QUNO_CALL QUNOInstrumentStopWatch(QUNOInstrument* instrument) {
    return quno::guardedCall<int32_t>(0, [&] {
        if (instrument == nullptr) return 0;
        return instrument->instrument.monitor().stop() ? 1 : 0;
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOGetInstrumentInfo(QUNOInstrument* instrument,
                                                   QUNOInstrumentInfo* info) {
    return quno::guardedCall<bool>(false, [&] {
        if (instrument == nullptr || info == nullptr) return false;
        quno::fillInfo(*info, instrument->opened, true);
        return true;
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOGetConnectedInstrumentInfo(QUNOInstrumentInfo* info) {
    return quno::guardedCall<bool>(false, [&] {
        quno::Instrument& connected = quno::defaultInstrument();
        if (info == nullptr || !connected.port.isOpen()) return false;
        quno::fillInfo(*info, connected.identity.get(), true);
        return true;
    });
}

}  // extern "C"
