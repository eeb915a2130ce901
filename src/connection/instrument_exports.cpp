// QUNOListInstruments, QUNOOpenInstrument, QUNOCloseInstrument, QUNODefaultInstrument, the
// watch and what the library holds of an instrument (its identity, state and information
// block): the attached instruments, and instruments opened as objects of their own.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/instrument_handle.h"
#include "connection/instrument_open.h"
#include "connection/monitor.h"
#include "core/abi_boundary.h"
#include "core/port_holds.h"
#include "link/discovery.h"
#include "link/discovery_identity.h"
#include "link/frames.h"
#include "platform/platform.h"

namespace quno {

namespace {

template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// The size of this version's record: a caller's may be larger (a later version's), never
// smaller.
constexpr uint32_t kInfoSize = sizeof(QUNOInstrumentInfo);
constexpr uint16_t kVendorId = 0x04D8;
constexpr uint16_t kProductId = 0x000A;

bool infoSizeKnown(const QUNOInstrumentInfo* info) {
    return info != nullptr && info->size >= kInfoSize;
}

// What the library holds of an instrument's identify, with no I/O: nothing before it has
// identified (its block carries no signature).
void fillFirmware(QUNOInstrumentInfo& info, const DeviceInfoBlock& block) {
    info.firmware1 = -1;
    info.firmware2 = -1;
    if (!frames::hasInstrumentSignature(block)) return;
    info.firmware1 = block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset];
    info.firmware2 = block.bytes[DeviceInfoBlock::kFirmwareVersion2Offset];
    std::memcpy(info.signature, block.bytes.data() + DeviceInfoBlock::kSignatureOffset,
                QUNO_INFO_SIGNATURE_SIZE);
}

// Fills the caller's record of `size` bytes (checked) at `info`: this version's fields, the
// rest of it zeroed, its size kept.
void fillInfo(QUNOInstrumentInfo* info, const InstrumentIdentity& identity, int32_t inUse,
              const DeviceInfoBlock* block) {
    const uint32_t size = info->size;
    std::memset(static_cast<void*>(info), 0, size);
    info->size = size;
    copyText(info->port, identity.port);
    copyText(info->serial, identity.serialNumber);
    copyText(info->location, identity.location);
    info->com = identity.comNumber;
    info->inUse = inUse;
    info->vendorId = kVendorId;
    info->productId = kProductId;
    fillFirmware(*info, block != nullptr ? *block : DeviceInfoBlock{});
}

// The information block of the instrument of this library that has `interfacePath` open;
// none when no instrument here has it open.
std::optional<DeviceInfoBlock> blockHeldFor(const std::string& interfacePath) {
    std::optional<DeviceInfoBlock> held;
    forEachInstrument([&](Instrument& instrument) {
        if (instrument.port.isOpen() && instrument.identity.get().interfacePath == interfacePath)
            held = instrument.deviceInfoBlock.get();
    });
    return held;
}

// Who holds the port: this library (its table of open ports), or an open file whose claim
// the system records. Found without opening the port: an open raises the modem lines, which
// may reset the device, and a port this process may not open is not therefore in use.
int32_t portUse(const platform::DeviceInterface& present) {
    if (isPortHeldHere(present.interfacePath)) return QUNO_PORT_HELD_HERE;
    return platform::current().portClaim(present.openPath) == platform::PortClaimState::Held
               ? QUNO_PORT_HELD_ELSEWHERE
               : QUNO_PORT_FREE;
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
    if (list == nullptr || capacity <= 0) return count;
    if (!infoSizeKnown(list)) return -1;
    // The entries are as far apart as the caller's records are long.
    const uint32_t stride = list[0].size;
    auto* entry = reinterpret_cast<unsigned char*>(list);
    for (int32_t i = 0; i < std::min(count, capacity); ++i, entry += stride) {
        const platform::DeviceInterface& present = interfaces[static_cast<std::size_t>(i)];
        auto* info = reinterpret_cast<QUNOInstrumentInfo*>(entry);
        info->size = stride;
        const std::optional<DeviceInfoBlock> held = blockHeldFor(present.interfacePath);
        fillInfo(info, identityOf(present), portUse(present), held ? &*held : nullptr);
    }
    return count;
}

// The state as the host sees it, from flags that no call holds for long: the burn gate, the
// port slot and the watch. A burn without a port waits for the instrument after its restart.
int32_t instrumentState(QUNOInstrument& handle) {
    Instrument& instrument = handle.instrument;
    const bool portOpen = instrument.port.isOpen();
    if (instrument.burnGate.isRunning()) return portOpen ? QUNO_STATE_BURNING : QUNO_STATE_WAITING;
    if (portOpen) return QUNO_STATE_OPEN;
    if (instrument.monitor().state() == Monitor::State::Searching) return QUNO_STATE_WAITING;
    return handle.isDefault() ? QUNO_STATE_CLOSED : QUNO_STATE_LOST;
}

}  // namespace

namespace {

// Opens the instrument `matches` accepts as an object of its own; with `onlyPort`, the one
// on that port (looked up alone, not found in a listing of every device).
QUNOInstrument* openMatching(const CandidateFilter& matches, uint32_t milliseconds,
                             SearchCancel* cancel, SearchOutcome* outcome,
                             const std::string& onlyPort = {}) {
    auto handle = std::make_unique<QUNOInstrument>();
    Instrument& instrument = handle->instrument;

    // Starting the device notifications lets a device plugged in during the search be
    // found at once.
    Monitor::startNotificationsOnce();
    const SearchOutcome found =
        openInstrumentWithin(instrument, matches, milliseconds, cancel, onlyPort);
    if (outcome != nullptr) *outcome = found;
    if (found != SearchOutcome::Opened) return nullptr;

    // From now on it is this one instrument, whoever else is attached.
    handle->opened = instrument.identity.get();
    instrument.ownCandidates = sameInstrumentFilter(handle->opened);
    return handle.release();
}

QUNOStatus statusOfSearch(SearchOutcome outcome) {
    switch (outcome) {
        case SearchOutcome::Opened: return QUNO_STATUS_OK;
        case SearchOutcome::NotFound: return QUNO_STATUS_NOT_FOUND;
        case SearchOutcome::Busy: return QUNO_STATUS_BUSY;
        case SearchOutcome::Access: return QUNO_STATUS_ACCESS;
        case SearchOutcome::Cancelled: return QUNO_STATUS_CANCELLED;
    }
    return QUNO_STATUS_NOT_FOUND;
}

}  // namespace

QUNOInstrument* openInstrumentCancellable(const char* port, const char* serial,
                                          const char* location, uint32_t milliseconds,
                                          SearchCancel* cancel, SearchOutcome* outcome) {
    const std::string wantedPort = port ? port : "";
    const std::string wantedSerial = serial ? serial : "";
    const std::string wantedLocation = location ? location : "";
    const CandidateFilter matches = [=](const platform::DeviceInterface& present) {
        return selects(wantedPort.c_str(), present.openPath) &&
               selects(wantedSerial.c_str(), present.serialNumber) &&
               selects(wantedLocation.c_str(), present.location);
    };
    return openMatching(matches, milliseconds, cancel, outcome, wantedPort);
}

QUNOStatus openByComNumber(int32_t com, uint32_t milliseconds, QUNOInstrument** out) {
    *out = nullptr;
    SearchOutcome outcome = SearchOutcome::NotFound;
    *out = openMatching(comNumberFilter(com), milliseconds, nullptr, &outcome);
    return statusOfSearch(outcome);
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
    handle->instrument.closePort();
}

}  // namespace quno

extern "C" {

QUNO_API QUNOStatus QUNO_CALL QUNOListInstruments(QUNOInstrumentInfo* list, int32_t capacity,
                                                  int32_t* count) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_IO, [&]() -> QUNOStatus {
        if (count == nullptr || capacity < 0) return QUNO_STATUS_INVALID_ARGUMENT;
        if (list != nullptr && capacity > 0 && !quno::infoSizeKnown(list))
            return QUNO_STATUS_INVALID_ARGUMENT;
        const int32_t listed = quno::listInstruments(list, capacity);
        if (listed < 0) return QUNO_STATUS_IO;
        *count = listed;
        return QUNO_STATUS_OK;
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOOpenInstrument(const char* port, const char* serial,
                                                 const char* location, uint32_t milliseconds,
                                                 QUNOInstrument** out) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_INVALID_ARGUMENT, [&]() -> QUNOStatus {
        if (out == nullptr) return QUNO_STATUS_INVALID_ARGUMENT;
        *out = nullptr;
        quno::SearchOutcome outcome = quno::SearchOutcome::NotFound;
        *out = quno::openInstrumentCancellable(port, serial, location, milliseconds, nullptr,
                                               &outcome);
        return quno::statusOfSearch(outcome);
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOOpenInstrumentByCom(int32_t com, uint32_t milliseconds,
                                                      QUNOInstrument** out) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_INVALID_ARGUMENT, [&]() -> QUNOStatus {
        if (out == nullptr) return QUNO_STATUS_INVALID_ARGUMENT;
        *out = nullptr;
        if (com < 0) return QUNO_STATUS_INVALID_ARGUMENT;
        return quno::openByComNumber(com, milliseconds, out);
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOCancelOpen(void) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_OK, [] {
        quno::cancelInstrumentOpens();
        return QUNO_STATUS_OK;
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOCloseInstrument(QUNOInstrument* instrument) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_INVALID_ARGUMENT, [&]() -> QUNOStatus {
        // The default instrument's handle is never freed.
        if (instrument == nullptr || instrument->isDefault()) return QUNO_STATUS_INVALID_ARGUMENT;
        quno::closeInstrument(instrument);
        return QUNO_STATUS_OK;
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentWatch(QUNOInstrument* instrument,
                                                  QUNOConnectionReport report, void* user) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_IO, [&]() -> QUNOStatus {
        return quno::asHandleCall<QUNOStatus>(
            instrument, QUNO_STATUS_INVALID_ARGUMENT, [&](quno::Instrument& on) -> QUNOStatus {
                quno::Monitor& monitor = on.monitor();
                monitor.setCandidates(on.ownCandidates);
                // The default instrument's watch takes any instrument, whatever COM number a
                // QUNOConnect before it asked for.
                if (instrument->isDefault()) monitor.setRequestedComNumber(quno::kAnyComNumber);
                const bool runs = monitor.start([report, user, instrument](int32_t connected) {
                    if (report != nullptr) report(user, instrument, connected);
                });
                return runs ? QUNO_STATUS_OK : QUNO_STATUS_IO;
            });
    });
}

// Never ends the watch thread by force: one that does not end in time is inside the host's
// report, and ends by itself once it returns.
QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentStopWatch(QUNOInstrument* instrument) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_IO, [&]() -> QUNOStatus {
        return quno::asHandleCall<QUNOStatus>(
            instrument, QUNO_STATUS_INVALID_ARGUMENT, [](quno::Instrument& on) -> QUNOStatus {
                (void)on.monitor().stop(quno::Monitor::Force::Never);
                return QUNO_STATUS_OK;
            });
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentGetInfo(QUNOInstrument* instrument,
                                                    QUNOInstrumentInfo* info) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_INVALID_ARGUMENT, [&]() -> QUNOStatus {
        if (!quno::infoSizeKnown(info)) return QUNO_STATUS_INVALID_ARGUMENT;
        return quno::asHandleCall<QUNOStatus>(
            instrument, QUNO_STATUS_INVALID_ARGUMENT, [&](quno::Instrument& on) -> QUNOStatus {
                if (instrument->isDefault() && !on.port.isOpen()) return QUNO_STATUS_NO_DEVICE;
                const quno::InstrumentIdentity identity =
                    instrument->isDefault() ? on.identity.get() : instrument->opened;
                const quno::DeviceInfoBlock block = on.deviceInfoBlock.get();
                quno::fillInfo(info, identity, QUNO_PORT_HELD_HERE, &block);
                return QUNO_STATUS_OK;
            });
    });
}

QUNO_API QUNOInstrument* QUNO_CALL QUNODefaultInstrument(void) {
    return quno::guardedCall<QUNOInstrument*>(nullptr, [] {
        // Never destroyed, as the default instrument it names.
        static QUNOInstrument* const handle = new QUNOInstrument(quno::defaultInstrument());
        return handle;
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentGetState(QUNOInstrument* instrument, int32_t* state) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_INVALID_ARGUMENT, [&] {
        if (instrument == nullptr || state == nullptr) return QUNO_STATUS_INVALID_ARGUMENT;
        *state = quno::instrumentState(*instrument);
        return QUNO_STATUS_OK;
    });
}

QUNO_API QUNOStatus QUNO_CALL QUNOInstrumentGetInfoBlock(QUNOInstrument* instrument,
                                                         uint8_t* block) {
    return quno::guardedCall<QUNOStatus>(QUNO_STATUS_INVALID_ARGUMENT, [&] {
        if (instrument == nullptr || block == nullptr) return QUNO_STATUS_INVALID_ARGUMENT;
        const quno::DeviceInfoBlock held = instrument->instrument.deviceInfoBlock.get();
        if (!quno::frames::hasInstrumentSignature(held)) return QUNO_STATUS_NOT_FOUND;
        std::memcpy(block, held.bytes.data(), held.bytes.size());
        return QUNO_STATUS_OK;
    });
}

}  // extern "C"
