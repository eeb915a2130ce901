// QUNOInit, QUNOConnect and QUNOFree: the default instrument's watch. QUNOInit is the watch
// call on QUNODefaultInstrument(); QUNOConnect waits for the connection, and QUNOFree keeps the
// forced end that its contract names as the last resort.
#include "connection/monitor.h"
#include "core/abi_boundary.h"
#include "link/discovery.h"
#include "platform/platform.h"

namespace quno {

void QUNO_CALL connectWaitCallback(int32_t report) {
    if ((report & 0xFF) != 0) Monitor::instance().connectedEvent().signal();
}

// A watch report of the default instrument to the ConnectionCallback it carries as `user`.
void QUNO_CALL relayConnection(void* user, QUNOInstrument*, int32_t connected) {
    reinterpret_cast<ConnectionCallback>(user)(connected);
}

}  // namespace quno

extern "C" {

// The default instrument's watch, its reports relayed to the old callback (which may be null).
QUNO_API int32_t QUNO_CALL QUNOInit(ConnectionCallback callback) {
    return QUNOInstrumentWatch(QUNODefaultInstrument(),
                               callback != nullptr ? &quno::relayConnection : nullptr,
                               reinterpret_cast<void*>(callback)) == QUNO_STATUS_OK
               ? 1
               : 0;
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOConnect(int32_t comNumber, uint32_t milliseconds) {
    return quno::guardedCall<bool>(false, [&] {
        quno::Monitor& monitor = quno::Monitor::instance();
        monitor.setRequestedComNumber(comNumber);
        monitor.connectedEvent().reset();
        if (!monitor.start(&quno::connectWaitCallback)) return false;
        // Already connected to an acceptable instrument: no new report of 1 would come, so
        // waiting could only time out and tear down a good connection. Checked after the
        // callback swap, so a connection made meanwhile signals connectedEvent() instead.
        if (monitor.isConnectedTo(comNumber)) return true;
        if (monitor.connectedEvent().wait(milliseconds)) return true;
        (void)monitor.stop();
        return false;
    });
}

QUNO_API int32_t QUNO_CALL QUNOFree(void) {
    // Non-zero only when the monitor thread had to be ended by force.
    return quno::guardedCall<int32_t>(0, [] { return quno::Monitor::instance().stop() ? 1 : 0; });
}

}  // extern "C"
