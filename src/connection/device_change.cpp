// The device-change path: the notification thread delivers every system device change here.
// An arrival wakes the searches under way (a monitor's, a burn's or an open's pause after a
// failed pass); every change is checked, with one listing for all, against each connected
// instrument, and a monitor whose instrument that listing lacks is woken to take its loss.
#include <vector>

#include "connection/monitor.h"
#include "core/library_state.h"
#include "link/discovery.h"
#include "platform/platform.h"

namespace quno {

void onDeviceChange(platform::DeviceChange change) {
    bool anyConnected = false;
    forEachInstrument([&](Instrument& instrument) {
        // Only an arrival can bring an instrument, and only a search is waiting for one;
        // departures and other changes leave the search at its once-a-second cadence.
        if (change == platform::DeviceChange::Arrived && instrument.searchesUnderWay.load() > 0)
            instrument.searchWakeEvent.signal();
        anyConnected = anyConnected || instrument.monitor().state() == Monitor::State::Connected;
    });
    if (!anyConnected) return;

    // Taken after the change, outside the registry's lock: a listing takes milliseconds, and
    // every connected instrument is compared with this one instead of listing for itself.
    std::vector<platform::DeviceInterface> present;
    const bool listed = platform::current().listInterfaces(present);
    forEachInstrument([&](Instrument& instrument) {
        instrument.monitor().deviceChanged(listed ? &present : nullptr);
    });
}

void Monitor::deviceChanged(const std::vector<platform::DeviceInterface>* present) {
    if (state() != State::Connected) return;
    // Still listed after the change: nothing for the monitor to do. Anything else (not
    // listed, no listing, no port or path to compare) wakes it, and it decides by a presence
    // check of its own, as it does after every wake-up.
    if (present != nullptr && isInstrumentListedIn(instrument_, *present)) return;
    instrument_.deviceChangeEvent.signal();
}

}  // namespace quno
