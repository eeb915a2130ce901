// The device-change path: the notification thread delivers every system device change as
// WM_DEVICECHANGE. An arrival wakes a search pausing after a failed pass (the monitor's or a
// burn's); the handler the monitor installed while connected (if any) wakes the monitor.
#include "connection/monitor.h"
#include "core/library_state.h"
#include "platform/platform.h"

namespace quno {

void messageWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    forEachInstrument([&](Instrument& instrument) {
        // Only an arrival can bring the instrument; removals and bare "nodes changed" leave
        // the search at its once-a-second cadence.
        if (message == platform::kWmDeviceChange && wParam == platform::kDeviceArrival)
            instrument.searchWakeEvent.signal();
        // find() never inserts: a message with no entry, or an entry holding null, goes no
        // further.
        if (MessageHandler handler = instrument.monitor().handlers().find(message))
            handler(instrument, message, wParam, lParam);
    });
}

void deviceChangeHandler(Instrument& instrument, uint32_t message, uintptr_t, intptr_t) {
    // The kind of change is not looked at: the monitor decides by the presence check.
    if (message == platform::kWmDeviceChange) instrument.deviceChangeEvent.signal();
}

}  // namespace quno
