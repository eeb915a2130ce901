// The monitor thread: searches for the instrument about once a second, reports it, watches
// for its loss on device changes, and takes the connection down again.
//
// Every wait of the monitor ends within QUNOFree's 3000 ms: a search pass gives up at the
// next candidate once stopped (at most one identify and rejection, ~700 ms, plus the 1000 ms
// pause), and the wait for device changes is woken by QUNOFree. So on Linux, which never ends
// a thread by force, QUNOFree always sees it end unless the host's callback blocks. The
// monitor never takes ApiLock itself, and it is never ended by force while it runs the host's
// callback (which may take it through an export); a monitor that QUNOFree gave up leaves by
// itself later, without touching the port if a newer monitor has started meanwhile.
//
// A firmware burn restarts the instrument and reopens its port itself, so while one runs the
// monitor neither searches nor closes the port: both steps go through LibraryState's
// BurnGate, and a burn that begins waits for the step in progress. The burn's end signals
// DeviceChangeEvent; the monitor then finds the port the burn closed and reconnects.
#include <memory>

#include "connection/monitor.h"
#include "core/library_state.h"
#include "link/discovery.h"
#include "platform/platform.h"
#include "trace/activity.h"

namespace quno {

namespace {

constexpr uint32_t kStopWaitMs = 3000;

// True once this monitor must leave: a stop was requested, or QUNOFree gave it up and a new
// monitor has started since (its generation is no longer current).
bool mustLeave(uint32_t generation) {
    return state().stopRequested.load() != 0 || state().monitorGeneration.load() != generation;
}

bool isCurrent(uint32_t generation) { return state().monitorGeneration.load() == generation; }

// Reads the callback once per report: a report that read it just before QUNOFree cleared it
// may still be delivered.
void report(int32_t connected) {
    ConnectionCallback callback = state().connectionCallback.load();
    if (!callback) return;
    state().monitorInCallback.store(1);
    callback(connected);
    state().monitorInCallback.store(0);
}

// The handler goes in before the report: a change during the host's callback then still
// wakes the monitor, rather than being lost while the handler is still null.
void markConnected() {
    state().monitorConnected.store(1);
    state().messageHandlerMap.setHandler(platform::kWmDeviceChange, &deviceChangeHandler);
}

// Search, report connected and install the device-change handler. False when no instrument
// was found in this cycle.
bool searchAndConnect(uint32_t generation) {
    int found = 0;
    const bool searched = state().burnGate.runUnlessBurning([&] {
        found = openInstrument(state().requestedComNumber.load(), 1,
                               [generation] { return mustLeave(generation); });
        if (found != 0) markConnected();
    });
    // A burn owns the instrument: wait for its end, which signals the event.
    if (!searched) state().deviceChangeEvent.wait(platform::Event::kInfinite);
    if (found == 0) return false;
    report(1);  // outside the gate: the host's callback may wait for a burn
    return true;
}

// Waits for device changes while the instrument stays present. The first check runs before
// any wait: a loss between identify and the installing of the handler left no signal.
void watchConnection(uint32_t generation) {
    bool waited = false;
    for (;;) {
        if (mustLeave(generation)) return;
        if (waited) state().deviceChangeEvent.wait(platform::Event::kInfinite);
        waited = true;
        // A burn restarts the instrument and reopens it itself; it wakes us when it is done.
        if (state().burnGate.isRunning()) continue;
        if (isInstrumentPresent() == 0) return;  // lost
    }
}

// False, with the port and the path left to it, when a burn began meanwhile.
bool takeDown() {
    const bool done = state().burnGate.runUnlessBurning([] {
        state().devicePath.set(DevicePathText{});
        state().port.close();  // running transfers finish on their own reference
        state().openComNumber.store(-1);
    });
    state().monitorConnected.store(0);
    state().messageHandlerMap.setHandler(platform::kWmDeviceChange, nullptr);  // entry stays
    if (done) report(0);
    return done;
}

// The thread lets go of its own handle as it ends, unless QUNOFree already gave it up and
// a newer monitor owns the slot now.
void releaseOwnHandle(uint32_t generation) {
    state().monitorThread.update([generation](std::shared_ptr<platform::Thread>& thread) {
        if (isCurrent(generation)) thread.reset();
    });
}

void monitorLoop(uint32_t generation) {
    trace::Activity running("monitor");
    while (!mustLeave(generation)) {
        if (searchAndConnect(generation)) {
            watchConnection(generation);
            // A monitor given up for a newer one leaves the port to it. A burn that began
            // just now keeps the connection; the monitor watches on until the burn wakes it.
            while (isCurrent(generation) && !takeDown() && !mustLeave(generation)) {
                markConnected();
                watchConnection(generation);
            }
        }
    }
    releaseOwnHandle(generation);
}

void startNotificationsOnce() {
    if (state().windowThreadStarted.exchange(1) != 0) return;
    // Started once per load whether or not it succeeds; a failure is not retried.
    (void)platform::current().startDeviceNotifications(
        [](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            messageWindowProc(message, wParam, lParam);
        });
}

}  // namespace

bool startMonitor(ConnectionCallback callback) {
    LibraryState& s = state();
    s.deviceChangeEvent.reset();  // drop a signal left by an earlier stop or device change
    // A new monitor gets a new generation before the stop request is lifted, so one that
    // QUNOFree gave up never sees the lifted request as its own.
    if (!s.monitorThread.get()) s.monitorGeneration.fetch_add(1);
    s.stopRequested.store(0);
    startNotificationsOnce();

    std::shared_ptr<platform::Thread> monitor =
        s.monitorThread.update([](std::shared_ptr<platform::Thread>& thread) {
            if (thread) {
                thread->suspend();
            } else {
                const uint32_t generation = state().monitorGeneration.load();
                thread = platform::Thread::start([generation] { monitorLoop(generation); },
                                                 /*suspended=*/true);
            }
            return thread;
        });
    s.connectionCallback.store(callback);
    if (monitor) monitor->resume();
    return monitor != nullptr;
}

int32_t stopMonitor() {
    LibraryState& s = state();
    // The callback goes first: a monitor woken by the stop then never finds the host's
    // callback for its take-down, so the stop itself is not reported.
    s.connectionCallback.store(nullptr);
    s.stopRequested.store(1);
    s.deviceChangeEvent.signal();

    // Our own reference keeps the wait valid while the thread releases the slot's.
    std::shared_ptr<platform::Thread> monitor = s.monitorThread.get();
    if (!monitor) return 0;
    if (monitor->waitForEnd(kStopWaitMs)) return 0;

    // A monitor inside the host's callback may hold ApiLock through an export: ending it
    // then would leave the lock held for good. It is given up instead, and leaves by itself
    // once the callback returns (its stop request, or a newer monitor's generation, tells it).
    const int32_t forced = s.monitorInCallback.load() != 0 ? 0 : monitor->terminate();
    s.monitorThread.update([&monitor](std::shared_ptr<platform::Thread>& thread) {
        if (thread == monitor) thread.reset();
    });
    return forced;
}

}  // namespace quno
