// QUNOInit, QUNOConnect and QUNOFree.
#include "connection/monitor.h"
#include "core/abi_boundary.h"
#include "core/library_state.h"
#include "platform/platform.h"

namespace quno {

void QUNO_CALL connectWaitCallback(int32_t report) {
    if ((report & 0xFF) != 0) state().connectedEvent.signal();
}

namespace {

// The monitor holds a connection to an instrument that `comNumber` accepts.
bool connectedToAcceptable(int32_t comNumber) {
    if (state().monitorConnected.load() == 0) return false;
    return comNumber == -1 || comNumber == state().openComNumber.load();
}

}  // namespace

}  // namespace quno

extern "C" {

QUNO_API int32_t QUNO_CALL QUNOInit(ConnectionCallback callback) {
    return quno::guardedCall<int32_t>(0, [&] {
        quno::state().requestedComNumber.store(-1);
        return quno::startMonitor(callback) ? 1 : 0;
    });
}

QUNO_API QUNO_BOOL QUNO_CALL QUNOConnect(int32_t comNumber, uint32_t milliseconds) {
    return quno::guardedCall<bool>(false, [&] {
        quno::LibraryState& s = quno::state();
        s.requestedComNumber.store(comNumber);
        s.connectedEvent.reset();
        if (!quno::startMonitor(&quno::connectWaitCallback)) return false;
        // Already connected to an acceptable instrument: no new report of 1 would come, so
        // waiting could only time out and tear down a good connection. Checked after the
        // callback swap, so a connection made meanwhile signals ConnectedEvent instead.
        if (quno::connectedToAcceptable(comNumber)) return true;
        if (s.connectedEvent.wait(milliseconds)) return true;
        (void)quno::stopMonitor();
        return false;
    });
}

QUNO_API int32_t QUNO_CALL QUNOFree(void) {
    return quno::guardedCall<int32_t>(0, [] { return quno::stopMonitor(); });
}

}  // extern "C"
