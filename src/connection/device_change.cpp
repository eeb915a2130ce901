// The device-change path: the notification thread delivers every system device change here.
// An arrival wakes a search pausing after a failed pass (the monitor's or a burn's); any
// change wakes a monitor that is connected, to check that its instrument is still there.
#include "connection/monitor.h"
#include "core/library_state.h"
#include "platform/platform.h"

namespace quno {

void onDeviceChange(platform::DeviceChange change) {
    forEachInstrument([change](Instrument& instrument) {
        // Only an arrival can bring the instrument; departures and other changes leave the
        // search at its once-a-second cadence.
        if (change == platform::DeviceChange::Arrived) instrument.searchWakeEvent.signal();
        instrument.monitor().deviceChanged();
    });
}

void Monitor::deviceChanged() {
    // The kind of change is not looked at: the monitor decides by the presence check.
    if (state() == State::Connected) instrument_.deviceChangeEvent.signal();
}

}  // namespace quno
