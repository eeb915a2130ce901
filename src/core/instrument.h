// Instrument: everything that belongs to one instrument connection. The exports of the header
// act on the default instrument; everything below them is handed the instrument it works on.
// Process-wide are only the platform, the device-notification thread and the trace.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/burn_gate.h"
#include "core/device_info_block.h"
#include "core/guarded.h"
#include "core/instrument_identity.h"
#include "core/port_slot.h"
#include "firmware/firmware_image.h"
#include "platform/platform.h"
#include "quno_sdk.h"

namespace quno {

class Monitor;

// The present interfaces as one listing found them, taken once `afterChanges` device changes
// had been counted (see noteDeviceChange in link/discovery.h): it shows each of those.
struct ListingAfterChanges {
    uint64_t afterChanges = 0;
    std::vector<platform::DeviceInterface> interfaces;
};

class Instrument {
public:
    Instrument();
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Wakes the connection watch: device changes while connected, the end of a burn, a stop.
    platform::Event deviceChangeEvent;
    // Serialises the exchanges with this instrument (apiLock); instruments do not wait for
    // each other.
    platform::Lock apiLock;
    // Ends the pause after a failed search pass early (the monitor's and the burn's):
    // signalled when a device arrives that may be the instrument, and by a stop request.
    platform::Event searchWakeEvent;
    // The searches under way for this instrument (its monitor's, a burn's, an open's): an
    // arrival is news only to them, so the device-change path signals searchWakeEvent only
    // while this is above 0.
    std::atomic<int> searchesUnderWay{0};
    // The listing the device-change path took after an arrival, handed over with the
    // wake-up, so that the woken pause walks it instead of listing again; null when none
    // waits. Cleared at the start of every search pass.
    Guarded<std::shared_ptr<const ListingAfterChanges>> handedListing;

    PortSlot port;
    // Who the open port belongs to (its interface path among it): set with it by the search,
    // emptied with it by closePort().
    Guarded<InstrumentIdentity> identity;
    Guarded<DeviceInfoBlock> deviceInfoBlock;

    // ---- Firmware ----
    // Set while a burn runs: the monitor stands aside, loads are refused.
    BurnGate burnGate;
    // What the last load loaded and the next burn sends. Replaced only by a load while no
    // burn runs; a burn works on its own copy, which shares the buffer.
    Guarded<FirmwareImage> heldImage;
    // The instrument a burn sent "FWPS" to and has not restarted ("FWPU" not sent), with the
    // information block it had before; empty otherwise. A burn that failed in between leaves
    // it in its boot loader, which does not identify: the next burn finds it by this.
    struct BootLoaderRecord {
        InstrumentIdentity identity;
        DeviceInfoBlock infoBlock;
    };
    Guarded<std::optional<BootLoaderRecord>> leftInBootLoader;
    // Where the burn running now reports (stage, value); empty when none runs. Set and read
    // by the burning thread only, under apiLock. `burnCallback` is the export's callback
    // behind it, null for a burn of another kind of caller or when none runs.
    std::function<void(int32_t stage, int32_t value)> burnReporter;
    std::atomic<BurnCallback> burnCallback{nullptr};
    // Whether the burn running now ends with every outcome there is (an instrument lost
    // mid-burn, one held elsewhere after its restart), as QUNOInstrumentBurnBinFile tells
    // them, or with the codes QUNOBurnBinFile has always had. Set with burnReporter.
    bool burnTellsEveryOutcome = false;

    // ---- Discovery and connection ----
    // COM number of the interface whose port the search opened last (-1: none or it has
    // none); lets a connect tell whether the instrument already connected is acceptable.
    std::atomic<int32_t> openComNumber{-1};

    // For an instrument opened by its selectors: which candidates are it. A search on its
    // behalf (a burn's, when its port was lost) opens no other. Empty for the default
    // instrument, which any instrument may be. Set before the instrument is shared.
    std::function<bool(const platform::DeviceInterface&)> ownCandidates;

    // The connection watch of this instrument.
    Monitor& monitor() { return *monitor_; }

    // ---- The open port and whose it is ----
    // Makes `openPort` the port of the device `owner` names: it fills the port slot (a port
    // open before is closed), and identity and openComNumber follow it. Called by
    // the search once a candidate has passed identify, and for the boot loader a burn left
    // (openLeftBootLoader), and by nothing else. `owner`'s
    // interface path fits the hosts' room for it (the search passes over one that does not).
    void installPort(std::shared_ptr<platform::SerialPort> openPort,
                     const InstrumentIdentity& owner);
    // Closes the port (once its running transfers end) and forgets whose it was: identity
    // and openComNumber. The one way a port of this instrument is closed.
    void closePort();

private:
    std::unique_ptr<Monitor> monitor_;
};

// The instrument the 19 exports act on, created when the library is loaded and never
// destroyed (the notification thread may reach it until the process ends).
Instrument& defaultInstrument();

// Runs `visit` on every instrument that exists, under the registry's lock: an instrument is
// not destroyed while it is visited. Used by the notification thread; `visit` must only
// signal and look up, never create or destroy an instrument.
void forEachInstrument(const std::function<void(Instrument&)>& visit);

// How many instruments exist (the default one among them): shows the tests when a handle
// was freed. Internal.
std::size_t instrumentCount();

}  // namespace quno
