// QUNOInit, QUNOConnect and QUNOFree.
#include "connection/monitor.h"
#include "core/abi_boundary.h"
#include "link/discovery.h"
#include "platform/platform.h"

namespace quno {

void QUNO_CALL connectWaitCallback(int32_t report) {
    if ((report & 0xFF) != 0) Monitor::instance().connectedEvent().signal();
}

}  // namespace quno

extern "C" {

QUNO_API int32_t QUNO_CALL QUNOInit(ConnectionCallback callback) {
    return quno::guardedCall<int32_t>(0, [&] {
        quno::Monitor& monitor = quno::Monitor::instance();
        monitor.setRequestedComNumber(quno::kAnyComNumber);
        return monitor.start(callback) ? 1 : 0;
    });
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
