// The monitor thread: searches for the instrument, reports it, watches for its loss on device
// changes, and takes the connection down again.
//
// A firmware burn restarts the instrument and reopens its port itself, so while one runs the
// monitor neither searches nor closes the port: both steps go through LibraryState's
// BurnGate, and a burn that begins waits for the step in progress. The burn's end signals
// DeviceChangeEvent; the monitor then finds the port the burn closed and reconnects.
#include "connection/monitor.h"

#include <new>

#include "core/library_state.h"
#include "link/discovery.h"
#include "trace/activity.h"

namespace quno {

namespace {

constexpr uint32_t kStopWaitMs = 3000;

// The notification thread is the process's, started by the first monitor that starts.
std::atomic<bool> gNotificationsStarted{false};  // never cleared by the library itself

}  // namespace

// One life of the monitor thread, from its start to its end. Its state moves Searching ->
// Connected -> Searching ... on its own thread; stop() moves it to Ending from any state, and
// nothing moves it out of Ending but the thread's end (Stopped).
class Monitor::Run {
public:
    explicit Run(Monitor& owner) : owner_(owner) {}

    State state() const { return state_.load(); }
    bool inCallback() const { return inCallback_.load(); }
    void requestStop() { state_.store(State::Ending); }
    void loop();

    std::shared_ptr<platform::Thread> thread;  // set before the thread is resumed

private:
    bool mustLeave() const { return state_.load() == State::Ending; }
    // Moves `from` -> `to` unless a stop came first.
    void move(State from, State to) { state_.compare_exchange_strong(from, to); }

    void report(int32_t connected);
    void markConnected();
    bool searchAndConnect();
    void watchConnection();
    bool takeDown();
    void end();

    Monitor& owner_;
    std::atomic<State> state_{State::Searching};
    // While set the thread runs the host's callback, which may hold apiLock through an export.
    std::atomic<bool> inCallback_{false};
};

void Monitor::Run::report(int32_t connected) {
    ConnectionCallback callback = owner_.callback();
    const std::shared_ptr<const Reporter> reporter = owner_.reporter();
    if (!callback && !(reporter && *reporter)) return;
    inCallback_.store(true);
    if (callback) callback(connected);
    if (reporter && *reporter) (*reporter)(connected);
    inCallback_.store(false);
}

// Connected before the report: a change during the host's callback then still wakes the
// monitor, rather than being lost while it still counts as searching.
void Monitor::Run::markConnected() { move(State::Searching, State::Connected); }

// Search, mark connected (device changes wake the watch from then on) and report. False when
// no instrument was found in this cycle.
bool Monitor::Run::searchAndConnect() {
    Instrument& s = owner_.instrument();
    bool found = false;
    const bool searched = s.burnGate.runUnlessBurning([&] {
        const CandidateFilter candidates = owner_.candidates_.get();
        found = openInstrument(
            s, candidates ? candidates : comNumberFilter(owner_.requestedComNumber()), 1,
            [this] { return mustLeave(); });
        if (found) markConnected();
    });
    // A burn owns the instrument: wait for its end, which signals the event.
    if (!searched) s.deviceChangeEvent.wait(platform::Event::kInfinite);
    if (!found) return false;
    report(1);  // outside the gate: the host's callback may wait for a burn
    return true;
}

// Waits for device changes while the instrument stays present. The first check runs before
// any wait: a loss between identify and the move to Connected left no signal.
void Monitor::Run::watchConnection() {
    Instrument& s = owner_.instrument();
    bool waited = false;
    for (;;) {
        if (mustLeave()) return;
        if (waited) s.deviceChangeEvent.wait(platform::Event::kInfinite);
        waited = true;
        // A burn restarts the instrument and reopens it itself; it wakes us when it is done.
        if (s.burnGate.isRunning()) continue;
        if (!isInstrumentPresent(s)) return;  // lost
    }
}

// False, with the port, the path and the state left as they are, when a burn began
// meanwhile: the connection is then still the monitor's to watch.
bool Monitor::Run::takeDown() {
    Instrument& s = owner_.instrument();
    const bool done = s.burnGate.runUnlessBurning([&s] {
        s.devicePath.set(DevicePathText{});
        s.closePort();  // running transfers finish on their own reference
    });
    if (!done) return false;
    move(State::Connected, State::Searching);
    report(0);
    return true;
}

// The run leaves the monitor's slot, unless stop() already gave it up (a newer run may own
// the slot now).
void Monitor::Run::end() { owner_.forget(this); }

void Monitor::Run::loop() {
    trace::Activity running("monitor");
    while (!mustLeave()) {
        if (!searchAndConnect()) continue;
        watchConnection();
        // A run given up for a newer one leaves the port to it. A burn that began just now
        // keeps the connection; the run watches on until the burn wakes it.
        while (owner_.isCurrent(this) && !takeDown() && !mustLeave()) watchConnection();
    }
    end();
}

Monitor& Monitor::instance() { return defaultInstrument().monitor(); }

void Monitor::restartNotificationsForTesting() { gNotificationsStarted.store(false); }

Monitor::State Monitor::state() const {
    const std::shared_ptr<Run> run = current_.get();
    return run ? run->state() : State::Stopped;
}

bool Monitor::isConnectedTo(int32_t comNumber) const {
    if (state() != State::Connected) return false;
    return comNumber == kAnyComNumber || comNumber == instrument_.openComNumber.load();
}

std::shared_ptr<platform::Thread> Monitor::thread() const {
    const std::shared_ptr<Run> run = current_.get();
    return run ? run->thread : nullptr;
}

bool Monitor::isCurrent(const Run* run) const { return current_.get().get() == run; }

void Monitor::forget(const Run* run) {
    current_.update([run](std::shared_ptr<Run>& current) {
        if (current.get() == run) current.reset();
    });
}

void Monitor::startNotificationsOnce() {
    if (gNotificationsStarted.exchange(true)) return;
    // Started once per load whether or not it succeeds; a failure is not retried.
    (void)platform::current().startDeviceNotifications(&onDeviceChange);
}

bool Monitor::start(ConnectionCallback callback) { return startWith(callback, nullptr); }

bool Monitor::start(Reporter reporter) {
    return startWith(nullptr, std::make_shared<const Reporter>(std::move(reporter)));
}

// Both are in place before the thread runs on, so its first report finds them.
bool Monitor::startWith(ConnectionCallback callback, std::shared_ptr<const Reporter> reporter) {
    instrument_.deviceChangeEvent.reset();  // drop a signal left by an earlier stop or change
    startNotificationsOnce();

    const std::shared_ptr<Run> run = current_.update([this](std::shared_ptr<Run>& current) {
        if (current) {
            current->thread->suspend();
            return current;
        }
        auto fresh = std::make_shared<Run>(*this);
        fresh->thread = platform::Thread::start([fresh] { fresh->loop(); }, /*suspended=*/true);
        if (fresh->thread) current = fresh;
        return current;
    });
    callback_.store(callback);
    reporter_.set(std::move(reporter));
    if (run) run->thread->resume();
    return run != nullptr;
}

bool Monitor::stop() {
    bool ended = false;
    return stop(ended);
}

bool Monitor::stop(bool& ended) {
    Instrument& s = instrument_;
    ended = true;
    // The callback goes first: a monitor woken by the stop then never finds the host's
    // callback for its take-down, so the stop itself is not reported.
    callback_.store(nullptr);
    reporter_.set(nullptr);
    // Our own reference keeps the run, and its thread handle, valid while it leaves the slot.
    const std::shared_ptr<Run> run = current_.get();
    if (run) {
        run->requestStop();
        s.searchWakeEvent.signal();  // ends a pause after a failed pass
    }
    s.deviceChangeEvent.signal();
    if (!run) return false;
    if (run->thread->waitForEnd(kStopWaitMs)) return false;

    // A run inside the host's callback may hold apiLock through an export: ending it then
    // would leave the lock held for good. It is given up instead, and leaves by itself once
    // the callback returns (its state is Ending, and it is no longer the current run).
    const bool forced = !run->inCallback() && run->thread->terminate();
    ended = false;
    forget(run.get());
    return forced;
}

}  // namespace quno
