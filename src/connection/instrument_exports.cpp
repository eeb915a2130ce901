// QUNOListInstruments, QUNOOpenInstrument, QUNOCloseInstrument, QUNOGetInstrumentInfo and
// QUNOGetConnectedInstrumentInfo:
// the attached instruments, and instruments opened as objects of their own.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/instrument_handle.h"
#include "connection/instrument_open.h"
#include "connection/monitor.h"
#include "core/abi_boundary.h"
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

// True when a port of this library has `path` open; found without opening anything.
bool openInThisLibrary(const std::string& interfacePath) {
    bool open = false;
    forEachInstrument([&](Instrument& instrument) {
        if (instrument.port.isOpen() && instrument.identity.get().interfacePath == interfacePath)
            open = true;
    });
    return open;
}

// Another holder has the port when it cannot be opened; opened for a moment, it is closed
// again at once, with nothing sent.
bool portInUse(const platform::DeviceInterface& present) {
    if (openInThisLibrary(present.interfacePath)) return true;
    return platform::current().openSerialPort(present.openPath) == nullptr;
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

}  // namespace

QUNOInstrument* openInstrumentCancellable(const char* port, const char* serial,
                                          const char* location, uint32_t milliseconds,
                                          SearchCancel* cancel) {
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
    if (!openInstrumentWithin(instrument, matches, milliseconds, cancel)) return nullptr;

    // From now on it is this one instrument, whoever else is attached.
    handle->opened = instrument.identity.get();
    instrument.ownCandidates = sameInstrumentFilter(handle->opened);
    return handle.release();
}

void cancelInstrumentOpens() { cancelSearchesInProgress(); }

void closeInstrument(QUNOInstrument* handle) {
    if (handle == nullptr) return;
    // Calls that begin from now on fail as on a null handle (the host may make none).
    handle->calls.beginClose();
    Monitor& monitor = handle->instrument.monitor();
    const auto release = [handle] {
        handle->calls.waitForNone();
        delete handle;  // closes its port (once a transfer still running has ended)
    };
    bool ended = true;
    if (monitor.onMonitorThread()) {
        // From the watch's own report: once the report has returned, the watch takes the
        // connection down, leaves, and then releases the handle on its way out.
        (void)monitor.stop(ended, Monitor::Force::Never, release);
        if (ended) release();
        return;
    }
    handle->calls.waitForNone();
    (void)monitor.stop(ended, Monitor::Force::Never, release);
    if (ended) {
        release();
        return;
    }
    // The watch is inside the host's report for longer than the stop waits: it releases the
    // handle once the report has returned. The port is closed now all the same.
    handle->instrument.port.close();
}

}  // namespace quno

extern "C" {

QUNO_API int32_t QUNO_CALL QUNOListInstruments(QUNOInstrumentInfo* list, int32_t capacity) {
    return quno::guardedCall<int32_t>(-1, [&] { return quno::listInstruments(list, capacity); });
}

QUNO_API QUNOInstrument* QUNO_CALL QUNOOpenInstrument(const char* port, const char* serial,
                                                      const char* location, uint32_t milliseconds) {
    return quno::guardedCall<QUNOInstrument*>(nullptr, [&] {
        return quno::openInstrumentCancellable(port, serial, location, milliseconds, nullptr);
    });
}

QUNO_API void QUNO_CALL QUNOCloseInstrument(QUNOInstrument* instrument) {
    quno::guardedCall<int>(0, [&] {
        quno::closeInstrument(instrument);
        return 0;
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOInstrumentWatch(QUNOInstrument* instrument,
                                                 QUNOConnectionReport report, void* user) {
    return quno::guardedCall<bool>(false, [&] {
        return quno::asHandleCall(instrument, false, [&](quno::Instrument& on) {
            quno::Monitor& monitor = on.monitor();
            monitor.setCandidates(on.ownCandidates);
            return monitor.start([report, user, instrument](int32_t connected) {
                if (report != nullptr) report(user, instrument, connected);
            });
        });
    });
}

// Never ends the watch thread by force: one that does not end in time is inside the host's
// report, and ends by itself once it returns.
QUNO_API int32_t QUNO_CALL QUNOInstrumentStopWatch(QUNOInstrument* instrument) {
    return quno::guardedCall<int32_t>(0, [&] {
        return quno::asHandleCall(instrument, 0, [](quno::Instrument& on) {
            return on.monitor().stop(quno::Monitor::Force::Never) ? 1 : 0;
        });
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOGetInstrumentInfo(QUNOInstrument* instrument,
                                                   QUNOInstrumentInfo* info) {
    return quno::guardedCall<bool>(false, [&] {
        if (info == nullptr) return false;
        return quno::asHandleCall(instrument, false, [&](quno::Instrument&) {
            quno::fillInfo(*info, instrument->opened, true);
            return true;
        });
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
