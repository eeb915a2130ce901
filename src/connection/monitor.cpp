// The monitor thread: searches for the instrument, reports it, watches for its loss on device
// changes, and takes the connection down again.
//
// A firmware burn restarts the instrument and reopens its port itself, so while one runs the
// monitor neither searches nor closes the port: both steps go through LibraryState's
// BurnGate, and a burn that begins waits for the step in progress. The burn's end signals
// DeviceChangeEvent; the monitor then finds the port the burn closed and reconnects.
#include "connection/monitor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/library_state.h"
#include "link/discovery.h"
#include "trace/activity.h"

namespace quno {

namespace {

constexpr uint32_t kStopWaitMs = 3000;
// The longest a wait of the monitor thread lasts before it looks again at its stop request,
// however the wake-up that ends it early got lost.
constexpr uint32_t kLongestWaitMs = 1000;

// The notification thread is the process's, started by the first monitor that starts.
std::atomic<bool> gNotificationsStarted{false};  // never cleared by the library itself

}  // namespace

// One life of the monitor thread, from its start to its end. Its state moves Searching ->
// Connected -> Searching ... on its own thread; stop() moves it to Ending from any state, and
// nothing moves it out of Ending but the run's end (Stopped).
class Monitor::Run {
public:
    explicit Run(Monitor& owner) : owner_(owner) {}

    State state() const { return state_.load(); }
    bool inCallback() const { return inCallback_.load(); }
    void requestStop() { state_.store(State::Ending); }
    bool onItsThread() const { return tRunning == this; }
    void loop();

    // Waits up to `ms` for the run to leave; true when it has.
    bool waitLeft(uint32_t ms) {
        std::unique_lock<std::mutex> guard(leftMutex_);
        return leftChanged_.wait_for(guard, std::chrono::milliseconds(ms),
                                     [this] { return left_; });
    }
    // Gives the run `release` to run as it leaves (see Monitor::stop); false when it left.
    bool releaseWhenLeft(std::function<void()> release) {
        std::lock_guard<std::mutex> guard(leftMutex_);
        if (left_) return false;
        afterLeaving_ = std::move(release);
        return true;
    }

    std::shared_ptr<platform::Thread> thread;  // set before the thread is resumed

private:
    bool mustLeave() const { return state_.load() == State::Ending; }
    // Moves `from` -> `to` unless a stop came first.
    void move(State from, State to) { state_.compare_exchange_strong(from, to); }

    void report(int32_t connected);
    void markConnected();
    void waitForChange();
    bool searchAndConnect();
    void watchConnection();
    bool takeDown();
    void leave();

    // The run whose loop this thread runs: a stop called from the host's report sees it.
    static thread_local const Run* tRunning;

    Monitor& owner_;
    std::atomic<State> state_{State::Searching};
    // While set the thread runs the host's report, which may hold apiLock through an export.
    std::atomic<bool> inCallback_{false};

    std::mutex leftMutex_;
    std::condition_variable leftChanged_;
    bool left_ = false;  // guarded by leftMutex_: the run touches its monitor no more
    std::function<void()> afterLeaving_;  // guarded by leftMutex_
};

thread_local const Monitor::Run* Monitor::Run::tRunning = nullptr;

void Monitor::Run::report(int32_t connected) {
    if (mustLeave()) return;
    const std::shared_ptr<const Reporter> reporter = owner_.reporter();
    if (!reporter || !*reporter) return;
    inCallback_.store(true);
    (*reporter)(connected);
    inCallback_.store(false);
}

// Connected before the report: a change during the host's callback then still wakes the
// monitor, rather than being lost while it still counts as searching.
void Monitor::Run::markConnected() { move(State::Searching, State::Connected); }

// A device change, a burn's end or a stop signals the event; the wait is bounded all the
// same, so that the caller looks at its stop request at least once a second.
void Monitor::Run::waitForChange() {
    if (!mustLeave()) (void)owner_.instrument().deviceChangeEvent.wait(kLongestWaitMs);
}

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
    if (!searched) waitForChange();
    if (!found) return false;
    report(1);  // outside the gate: the host's callback may wait for a burn
    return true;
}

// Waits while the instrument stays present, for a wake-up: a device change after which it is
// not listed, a burn's end, a stop. The first check runs before any wait: a loss between
// identify and the move to Connected left no signal. A wait that runs out checks nothing:
// only a change can take the instrument away.
void Monitor::Run::watchConnection() {
    Instrument& s = owner_.instrument();
    bool waited = false;
    for (;;) {
        if (mustLeave()) return;
        if (waited && !s.deviceChangeEvent.wait(kLongestWaitMs)) continue;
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
        s.closePort();  // running transfers finish on their own reference
    });
    if (!done) return false;
    move(State::Connected, State::Searching);
    report(0);
    return true;
}

// The run leaves the monitor's slot, unless stop() already gave it up (a newer run may own
// the slot now); from then on it touches the monitor no more. What a stop left it to do
// (releasing the instrument it gave up) runs last.
void Monitor::Run::leave() {
    owner_.forget(this);
    std::function<void()> release;
    {
        std::lock_guard<std::mutex> guard(leftMutex_);
        left_ = true;
        release = std::move(afterLeaving_);
    }
    leftChanged_.notify_all();
    tRunning = nullptr;
    if (release) release();
}

void Monitor::Run::loop() {
    trace::Activity running("monitor");
    tRunning = this;
    while (!mustLeave()) {
        if (!searchAndConnect()) continue;
        watchConnection();
        // A run given up for a newer one leaves the port to it. A burn that began just now
        // keeps the connection; the run watches on until the burn wakes it.
        // A stop from the host's report leaves the run current: it takes the connection down
        // here, once the report has returned.
        while (owner_.isCurrent(this) && !takeDown() && !mustLeave()) watchConnection();
    }
    leave();
}

Monitor& Monitor::instance() { return defaultInstrument().monitor(); }

void Monitor::restartNotificationsForTesting() { gNotificationsStarted.store(false); }

Monitor::State Monitor::state() const {
    const std::shared_ptr<Run> run = current_.get();
    return run ? run->state() : State::Stopped;
}

bool Monitor::isConnectedTo(int32_t comNumber) const {
    // Connected with no port is a connection about to be taken down: a burn's end closed the
    // port, or the instrument left, and the watch has not woken yet.
    if (state() != State::Connected || !instrument_.port.isOpen()) return false;
    return comNumber == kAnyComNumber || comNumber == instrument_.openComNumber.load();
}

std::shared_ptr<platform::Thread> Monitor::thread() const {
    const std::shared_ptr<Run> run = current_.get();
    return run ? run->thread : nullptr;
}

bool Monitor::onMonitorThread() const {
    const std::shared_ptr<Run> run = current_.get();
    return run && run->onItsThread();
}

bool Monitor::isCurrent(const Run* run) const { return current_.get().get() == run; }

void Monitor::forget(const Run* run) {
    current_.update([run](std::shared_ptr<Run>& current) {
        if (current.get() == run) current.reset();
    });
}

void Monitor::swapReporter(std::shared_ptr<const Reporter> reporter) {
    reporter_.update([&reporter](std::shared_ptr<const Reporter>& held) { held.swap(reporter); });
}

void Monitor::startNotificationsOnce() {
    if (gNotificationsStarted.exchange(true)) return;
    // Started once per load whether or not it succeeds; a failure is not retried.
    (void)platform::current().startDeviceNotifications(&onDeviceChange);
}

bool Monitor::start(ConnectionCallback callback) {
    if (callback == nullptr) return startWith(nullptr);
    return startWith(
        std::make_shared<const Reporter>([callback](int32_t connected) { callback(connected); }));
}

bool Monitor::start(Reporter reporter) {
    return startWith(std::make_shared<const Reporter>(std::move(reporter)));
}

// The reporter is in place before a new thread runs, so its first report finds it; a running
// thread reads it at its next report. Nothing is suspended: the swap is one copy under the
// guard, which the thread takes only to copy it back out.
bool Monitor::startWith(std::shared_ptr<const Reporter> reporter) {
    swapReporter(std::move(reporter));
    startNotificationsOnce();

    bool fresh = false;
    const std::shared_ptr<Run> run = current_.update([this, &fresh](std::shared_ptr<Run>& current) {
        // A run that is ending (stopped from its own report) is left to end; a new one takes
        // its place.
        if (current && current->state() != State::Ending) return current;
        // Drop a signal left by an earlier stop or change.
        instrument_.deviceChangeEvent.reset();
        auto next = std::make_shared<Run>(*this);
        next->thread = platform::Thread::start([next] { next->loop(); }, /*suspended=*/true);
        if (!next->thread) return std::shared_ptr<Run>();
        current = next;
        fresh = true;
        return current;
    });
    if (fresh) run->thread->resume();
    return run != nullptr;
}

bool Monitor::stop(Force force) {
    bool ended = false;
    return stop(ended, force);
}

bool Monitor::stop(bool& ended, Force force, std::function<void()> releaseWhenLeft) {
    Instrument& s = instrument_;
    ended = true;
    // The reporter goes first: a monitor woken by the stop then never finds the host's
    // report for its take-down, so the stop itself is not reported.
    swapReporter(nullptr);
    // Our own reference keeps the run, and its thread handle, valid while it leaves the slot.
    const std::shared_ptr<Run> run = current_.get();
    if (run) {
        run->requestStop();
        s.searchWakeEvent.signal();  // ends a pause after a failed pass
    }
    s.deviceChangeEvent.signal();
    if (!run) return false;
    // A run that has not left yet runs `releaseWhenLeft` as it leaves; one that left
    // meanwhile has ended after all.
    auto handOver = [&] {
        ended =
            releaseWhenLeft ? !run->releaseWhenLeft(std::move(releaseWhenLeft)) : run->waitLeft(0);
    };
    // From the host's report: the run leaves once the report returns (and takes the
    // connection down, being still the current run). Waiting here would wait for ourselves.
    if (run->onItsThread()) {
        handOver();
        return false;
    }
    if (run->waitLeft(kStopWaitMs)) return false;

    // A run inside the host's report may hold apiLock through an export: ending it then
    // would leave the lock held for good. It is given up instead, and leaves by itself once
    // the report returns (its state is Ending, and it is no longer the current run).
    if (force == Force::AsLastResort && !run->inCallback() && run->thread->terminate()) {
        ended = false;
        forget(run.get());
        return true;
    }
    forget(run.get());
    handOver();
    return false;
}

}  // namespace quno
