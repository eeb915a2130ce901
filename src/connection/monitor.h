// The connection watch: the monitor thread that finds the instrument, reports it, watches for
// its loss and searches again, and the device-change path that wakes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/guarded.h"
#include "core/instrument.h"
#include "link/discovery.h"
#include "platform/platform.h"
#include "quno_sdk.h"

namespace quno {

// One per instrument. Its thread (the monitor thread) runs from start() until a stop; each such
// life is a Run of its own, so a run that stop() had to give up can never take a later run's
// stop, state or connection for its own.
//
// Every wait of a run is bounded and ends soon after stop(): the pause after a failed search
// pass and the waits for device changes (or for a burn's end) are woken by it and last a
// second at most, and a search pass gives up before its next candidate. What can hold a stop
// up is a candidate's identify exchange in progress (with the rejection that may follow it,
// about 900 ms at most) and the host's report. The monitor never takes apiLock itself, is
// never suspended, and is never ended by force while it runs the host's report (which may
// take apiLock through an export); only QUNOFree may end it by force, as the last resort.
//
// The host's report may stop the monitor (and start it again, or close the instrument): on
// the monitor thread a stop only asks the run to end, which it does once the report returns.
class Monitor {
public:
    enum class State {
        Stopped,    // no monitor thread
        Searching,  // a search pass about once a second, at once when a device arrives
        Connected,  // reported 1; checks presence when a change leaves it unlisted
        Ending,     // a stop was requested; the thread takes down and ends
    };

    // The default instrument's monitor, which the exports drive.
    static Monitor& instance();

    // Starts the notification thread once per load, creates the monitor thread (or keeps the
    // running one, in its state) and gives it `callback`. True when a monitor thread exists
    // afterwards. Called by QUNOInit and QUNOConnect, one host thread at a time, or by the
    // host's report. The running thread is not held up: the next report it makes goes to
    // `callback`; a report already under way finishes with the one it had. A run that is
    // ending (a stop from its own report) is left to end, and a new one is started.
    bool start(ConnectionCallback callback);

    // Where a watch of an open instrument reports: 1 connected, 0 lost.
    using Reporter = std::function<void(int32_t connected)>;
    // As start, reporting to `reporter` instead of a callback.
    bool start(Reporter reporter);

    // The candidates the search may open (empty: those the requested COM number accepts).
    // Set before start.
    void setCandidates(CandidateFilter candidates) { candidates_.set(std::move(candidates)); }

    // Whether a stop that waited in vain may end the thread by force: only QUNOFree's may.
    enum class Force { Never, AsLastResort };

    // Stops the monitor: forgets the callback, asks the thread to end, wakes it and waits up
    // to 3000 ms for the run to leave. True only when it did not leave in time and was then
    // ended by force (only with Force::AsLastResort; never on Linux, which never ends a
    // thread by force, nor while it runs the host's report: it is then given up and leaves by
    // itself once the report returns). Called on the monitor thread (from the host's report)
    // it waits for nothing: the run leaves, taking the connection down, once the report
    // returns.
    bool stop(Force force = Force::AsLastResort);
    // As stop; `ended` tells whether the run has left (false: it was given up inside the
    // host's report, stopped from its own report, or ended by force, and may still reach this
    // monitor for a moment). A run that has not left gets `releaseWhenLeft` (if given, and it
    // was not ended by force): it runs it on its thread after its last touch of this monitor,
    // so it may destroy the instrument.
    bool stop(bool& ended, Force force = Force::AsLastResort,
              std::function<void()> releaseWhenLeft = {});

    // True on the monitor thread of this monitor's current run (inside the host's report).
    bool onMonitorThread() const;

    State state() const;

    // True while connected to an instrument that `comNumber` accepts (kAnyComNumber: any).
    bool isConnectedTo(int32_t comNumber) const;

    // The COM number the search accepts; kAnyComNumber accepts any. Read at the start of each pass.
    void setRequestedComNumber(int32_t comNumber) { requestedComNumber_.store(comNumber); }
    int32_t requestedComNumber() const { return requestedComNumber_.load(); }

    // connectedEvent: signalled by the library's own callback that QUNOConnect waits with.
    platform::Event& connectedEvent() { return connectedEvent_; }

    // Called by the check that follows device changes (see onDeviceChange), with a listing
    // taken after them (null: the devices could not be listed). While connected, wakes the
    // monitor thread unless `present` lists its instrument; the thread then checks its
    // presence itself. In any other state does nothing (a search is woken by arrivals
    // through searchWakeEvent instead).
    void deviceChanged(const std::vector<platform::DeviceInterface>* present);

    // The running monitor thread; null when Stopped.
    std::shared_ptr<platform::Thread> thread() const;

    // Starts the process's device-notification thread unless it was started before (by any
    // instrument); a failure is not retried.
    static void startNotificationsOnce();

    // Lets the next start() start the notification thread again, so that a platform a test
    // installed gets its sink. Internal.
    void restartNotificationsForTesting();

    // The instrument whose connection it watches.
    Instrument& instrument() const { return instrument_; }

    explicit Monitor(Instrument& instrument) : instrument_(instrument) {}
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

private:
    class Run;

    bool startWith(std::shared_ptr<const Reporter> reporter);
    bool isCurrent(const Run* run) const;
    void forget(const Run* run);
    // Replaces the reporter; the one replaced is let go outside the guard.
    void swapReporter(std::shared_ptr<const Reporter> reporter);
    // Read once per report: a report that read it just before start() or stop() replaced it
    // may still be delivered to it.
    std::shared_ptr<const Reporter> reporter() const { return reporter_.get(); }

    Instrument& instrument_;
    platform::Event connectedEvent_;
    std::atomic<int32_t> requestedComNumber_{kAnyComNumber};
    // Where the reports go (a host's ConnectionCallback is wrapped in one); null: nowhere.
    Guarded<std::shared_ptr<const Reporter>> reporter_;
    Guarded<CandidateFilter> candidates_;
    Guarded<std::shared_ptr<Run>> current_;  // null when Stopped
};

// The library's own connection callback, used by QUNOConnect: a report whose low byte is
// non-zero signals connectedEvent.
void QUNO_CALL connectWaitCallback(int32_t report);

// Called on the notification thread for every device change, once for all instruments. The
// change is counted (noteDeviceChange) and, when a monitor is connected or (for an arrival,
// which may be the instrument) a search is under way, asks for a check after it. The check
// runs on a thread of its own and lists the interfaces once, after the change: an arrival
// hands that listing to each search under way and wakes its pause after a failed pass, and
// every monitor hears of the change with it (Monitor::deviceChanged). A change costs one
// listing however many instruments are watched or searched for, and a burst of changes that
// come during a check costs one more.
void onDeviceChange(platform::DeviceChange change);

}  // namespace quno
