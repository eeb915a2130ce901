// The device-change path: the notification thread delivers every system device change as
// WM_DEVICECHANGE, and the handler the monitor installed (if any) wakes the monitor.
#include "connection/monitor.h"
#include "core/library_state.h"
#include "platform/platform.h"

namespace quno {

void messageWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // find() never inserts: a message with no entry, or an entry holding null, goes no further.
    if (MessageHandler handler = state().messageHandlerMap.find(message))
        handler(message, wParam, lParam);
}

void deviceChangeHandler(uint32_t message, uintptr_t, intptr_t) {
    // The kind of change is not looked at: the monitor decides by the presence check.
    if (message == platform::kWmDeviceChange) state().deviceChangeEvent.signal();
}

}  // namespace quno
