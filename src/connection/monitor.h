// The connection lifecycle inside the library: the monitor thread that finds the instrument
// and watches it, and the device-change path that wakes it.
#pragma once

#include <cstdint>

#include "quno_sdk.h"

namespace quno {

// Starts the notification thread once per load, creates the monitor thread (or keeps the
// running one, with its state) and gives it `callback`. True when a monitor thread exists
// afterwards. Called by QUNOInit and QUNOConnect, one host thread at a time.
bool startMonitor(ConnectionCallback callback);

// Stops the monitor: sets the stop request, wakes it, forgets the callback and waits up to
// 3000 ms for it to end. 0 when it ended in time or none ran, else the outcome of ending it
// by force (0 on Linux, which never ends a thread by force).
int32_t stopMonitor();

// The library's own connection callback, used by QUNOConnect: a report whose low byte is
// non-zero signals ConnectedEvent.
void QUNO_CALL connectWaitCallback(int32_t report);

// Called on the notification thread for every system message; runs the handler that
// MessageHandlerMap holds for it, if any. Inserts nothing into the map.
void messageWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);

// The handler the monitor installs for WM_DEVICECHANGE while connected: wakes the monitor.
void deviceChangeHandler(uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace quno
