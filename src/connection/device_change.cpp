// The device-change path: the notification thread delivers every system device change here.
// Each change asks for a check after it, made on a thread of its own with one listing taken
// after the change: the searches under way are handed that listing with the wake-up when the
// change was an arrival (their pause walks it instead of listing again), and every connected
// instrument is compared with it (a monitor whose instrument it lacks is woken to take its
// loss). One listing per change, however many instruments are watched or searched for.
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "connection/monitor.h"
#include "core/library_state.h"
#include "link/discovery.h"
#include "platform/platform.h"

namespace quno {

namespace {

// Whether a check has anything to do: a connected monitor to compare, or, after an arrival,
// a search under way to hand the listing to.
bool checkIsWanted(bool arrived) {
    bool wanted = false;
    forEachInstrument([&](Instrument& instrument) {
        wanted = wanted || instrument.monitor().state() == Monitor::State::Connected ||
                 (arrived && instrument.searchesUnderWay.load() > 0);
    });
    return wanted;
}

// The check after the changes counted so far; `arrived` when one of them was an arrival.
void checkAfterChanges(bool arrived) {
    if (!checkIsWanted(arrived)) return;
    // Outside the registry's lock: a listing takes milliseconds.
    auto listing = std::make_shared<ListingAfterChanges>();
    listing->afterChanges = deviceChangesNoted();
    const bool listed = platform::current().listInterfaces(listing->interfaces);
    forEachInstrument([&](Instrument& instrument) {
        // Only an arrival can bring an instrument, and only a search is waiting for one;
        // departures and other changes leave the search at its once-a-second cadence.
        if (arrived && instrument.searchesUnderWay.load() > 0) {
            // Without a listing the woken pause lists for itself.
            if (listed) instrument.handedListing.set(listing);
            instrument.searchWakeEvent.signal();
        }
        instrument.monitor().deviceChanged(listed ? &listing->interfaces : nullptr);
    });
}

// The checks run on a thread of their own, so that the notification thread never waits for
// a listing. Changes that come during a check are covered by the one check after it, whose
// listing is taken after all of them (the event counts several signals as one): a burst of
// changes costs a listing or two, not one per change.
class ChecksAfterChanges {
public:
    // Asks for a check after a change that has just come (counted already).
    void request(platform::DeviceChange change) {
        if (change == platform::DeviceChange::Arrived) arrivalPending_.store(true);
        if (!started_.exchange(true)) {
            thread_ = platform::Thread::start([this] { run(); });
            threadStarted_.store(thread_ != nullptr);
        }
        if (threadStarted_.load()) {
            wanted_.signal();
            return;
        }
        // Without its thread, the check runs here, on the notification thread.
        checkAfterChanges(arrivalPending_.exchange(false));
    }

private:
    void run() {
        for (;;) {
            if (!wanted_.wait(platform::Event::kInfinite)) continue;
            // Taken before the listing: an arrival after this asks for the next check.
            checkAfterChanges(arrivalPending_.exchange(false));
        }
    }

    platform::Event wanted_;
    std::atomic<bool> arrivalPending_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> threadStarted_{false};
    std::unique_ptr<platform::Thread> thread_;  // set once, by the first request
};

// Never destroyed: its thread runs until the process ends, and on Linux exit() runs static
// destructors while the notification thread still delivers changes.
alignas(ChecksAfterChanges) unsigned char gChecksStorage[sizeof(ChecksAfterChanges)];
ChecksAfterChanges& gChecks = *new (gChecksStorage) ChecksAfterChanges;

}  // namespace

void onDeviceChange(platform::DeviceChange change) {
    noteDeviceChange();
    // Nothing to check for nobody: a monitor that connects after this moment checks presence
    // itself before it waits, and a search that begins after it lists for its first pass.
    if (checkIsWanted(change == platform::DeviceChange::Arrived)) gChecks.request(change);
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
