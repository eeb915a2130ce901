// The connection lifecycle: QUNOInit, QUNOConnect, QUNOFree and the monitor thread, over the
// simulated bus and its device-change notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "connection/monitor.h"
#include "core/library_state.h"
#include "link/transfer.h"
#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/recording_bus.h"
#include "support/report_recorder.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using testing::ReportRecorder;
using ConnectionReports = std::vector<int32_t>;

bool devicePathIsEmpty() { return state().identity.get().interfacePath.empty(); }

Monitor& monitor() { return Monitor::instance(); }

bool monitorRuns() { return monitor().state() != Monitor::State::Stopped; }

using testing::eventually;

// ConnectionReports that arrive within a quiet moment after the expected ones (none should).
ConnectionReports settledReports() {
    std::this_thread::sleep_for(300ms);
    return ReportRecorder::instance().reports();
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetConnectionState();
        recorder().clear();
    }
    void TearDown() override {
        EXPECT_EQ(QUNOFree(), 0);
        EXPECT_FALSE(monitorRuns());
        testing::resetConnectionState();
    }
    static ReportRecorder& recorder() { return ReportRecorder::instance(); }

    // Searching passes pause 20 ms instead of 1000, recorded.
    testing::RecordingBus bus{20};
};

TEST_F(MonitorTest, OneReportPerConnectionAndPerLoss) {
    const int first = bus.plug(sim::makeInstrument());
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(recorder().waitFor(1));
    EXPECT_TRUE(state().port.isOpen());

    bus.notifyDeviceChange();  // another device: present still, no report
    bus.plug(sim::makeInstrument(), 9, /*matchesInstrument=*/false);
    EXPECT_EQ(settledReports(), ConnectionReports{1});

    bus.unplug(first);
    ASSERT_TRUE(recorder().waitFor(2));
    EXPECT_FALSE(state().port.isOpen());
    EXPECT_TRUE(devicePathIsEmpty());

    bus.notifyDeviceChange();  // while searching: ignored
    bus.plug(sim::makeInstrument());
    ASSERT_TRUE(recorder().waitFor(3));
    EXPECT_EQ(settledReports(), (ConnectionReports{1, 0, 1}));
}

enum class StopIn { NoMonitor, Searching, Connected };

std::string stopCaseName(const ::testing::TestParamInfo<StopIn>& info) {
    switch (info.param) {
        case StopIn::NoMonitor: return "NoMonitor";
        case StopIn::Searching: return "Searching";
        case StopIn::Connected: return "Connected";
    }
    return "?";
}

class Free : public MonitorTest, public ::testing::WithParamInterface<StopIn> {};

TEST_P(Free, StopsInEveryStateWithoutReport) {
    const StopIn when = GetParam();
    if (when != StopIn::NoMonitor) {
        if (when == StopIn::Connected) bus.plug(sim::makeInstrument());
        ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
        if (when == StopIn::Connected) {
            ASSERT_TRUE(recorder().waitFor(1));
        } else {
            ASSERT_TRUE(eventually([&] { return bus.listings() >= 2; }));
        }
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QUNOFree(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(monitorRuns());
    EXPECT_FALSE(state().port.isOpen());
    EXPECT_TRUE(devicePathIsEmpty());
    const uint8_t request[5] = {0x12, 0x55, 0xAA, 0, 0};
    EXPECT_EQ(portWrite(request, 5), -1) << "exchanges afterwards see no port";
    EXPECT_EQ(settledReports(),
              when == StopIn::Connected ? ConnectionReports{1} : ConnectionReports{});
    EXPECT_EQ(QUNOFree(), 0) << "a second stop";
}

INSTANTIATE_TEST_SUITE_P(States, Free,
                         ::testing::Values(StopIn::NoMonitor, StopIn::Searching, StopIn::Connected),
                         stopCaseName);

// A watch still marked connected whose port is closed (a burn's end closed it, and the watch
// has not woken yet) is no connection to return at once: QUNOConnect waits until the watch
// has the instrument open again, and the port is open when it returns.
TEST_F(MonitorTest, ConnectedWithAClosedPortIsNotConnected) {
    bus.plug(sim::makeInstrument(), 3);
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(recorder().waitFor(1));
    ASSERT_TRUE(Monitor::instance().isConnectedTo(kAnyComNumber));
    state().port.close();  // as a burn leaves it, before it wakes the watch
    EXPECT_FALSE(Monitor::instance().isConnectedTo(kAnyComNumber));
    state().deviceChangeEvent.signal();
    EXPECT_TRUE(QUNOConnect(-1, 5000));
    EXPECT_TRUE(state().port.isOpen());
    EXPECT_EQ(QUNOFree(), 0);
}

TEST_F(MonitorTest, ConnectTimesOutOnAnotherComNumberAndLeavesNoMonitor) {
    const int id = bus.plug(sim::makeInstrument(), 3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(QUNOConnect(7, 300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_FALSE(monitorRuns());
    EXPECT_FALSE(state().port.isOpen());
    EXPECT_TRUE(bus.instrument(id).frameLog().empty());
    // Searching passes ran, each with its pause.
    EXPECT_FALSE(bus.pauses().empty());
    for (uint32_t pause : bus.pauses()) EXPECT_EQ(pause, 1000u);
}

TEST_F(MonitorTest, ConnectWithoutLimitWaitsForTheInstrument) {
    std::thread plugLater([&] {
        std::this_thread::sleep_for(200ms);
        bus.plug(sim::makeInstrument(), 5);
    });
    EXPECT_TRUE(QUNOConnect(5, 0xFFFFFFFFu));
    plugLater.join();
    EXPECT_TRUE(state().port.isOpen());
    EXPECT_EQ(monitor().requestedComNumber(), 5);
}

// Already connected: an acceptable COM number gives true at once and keeps the connection;
// one that does not accept it waits, times out and stops the monitor.
TEST_F(MonitorTest, ConnectWhileConnected) {
    bus.plug(sim::makeInstrument(), 3);
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(recorder().waitFor(1));
    const std::weak_ptr<platform::SerialPort> port = state().port.acquire();

    for (int32_t com : {-1, 3}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(QUNOConnect(com, 5000)) << com;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
        EXPECT_FALSE(port.expired()) << "the same connection is kept";
    }
    EXPECT_EQ(settledReports(), ConnectionReports{1}) << "the host's callback was replaced";

    EXPECT_FALSE(QUNOConnect(4, 200));
    EXPECT_FALSE(monitorRuns());
    EXPECT_FALSE(state().port.isOpen());
}

TEST_F(MonitorTest, InitWithNullCallbackWatchesSilentlyAndInitAgainReplacesIt) {
    const int id = bus.plug(sim::makeInstrument());
    monitor().setRequestedComNumber(8);
    ASSERT_EQ(QUNOInit(nullptr), 1);
    EXPECT_EQ(monitor().requestedComNumber(), -1);
    // Connected and past its (silent) report: the first pass's listing is followed by the
    // presence check's only once the report is done.
    ASSERT_TRUE(eventually(
        [&] { return monitor().state() == Monitor::State::Connected && bus.listings() >= 2; }));
    EXPECT_TRUE(state().port.isOpen());

    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    EXPECT_EQ(settledReports(), ConnectionReports{}) << "no report is repeated";
    bus.unplug(id);
    ASSERT_TRUE(recorder().waitFor(1));
    bus.plug(sim::makeInstrument());
    ASSERT_TRUE(recorder().waitFor(2));
    EXPECT_EQ(settledReports(), (ConnectionReports{0, 1}));
}

TEST_F(MonitorTest, NotificationsStartOnceAcrossStartsAndStops) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(QUNOInit(nullptr), 1);
        EXPECT_EQ(QUNOFree(), 0);
    }
    EXPECT_FALSE(QUNOConnect(-1, 10));
    EXPECT_EQ(bus.notificationStarts(), 1);
}

// While connected, every kind of change makes the monitor look for its instrument again; one
// that is still there gives no report.
TEST_F(MonitorTest, EveryChangeWhileConnectedChecksPresence) {
    bus.plug(sim::makeInstrument());
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(recorder().waitFor(1));
    // Past the first presence check, which runs before any wait.
    ASSERT_TRUE(eventually([&] { return bus.listings() >= 2; }));
    for (platform::DeviceChange change :
         {platform::DeviceChange::Arrived, platform::DeviceChange::Left,
          platform::DeviceChange::Other}) {
        const int listed = bus.listings();
        bus.notifyDeviceChange(change);
        EXPECT_TRUE(eventually([&] { return bus.listings() > listed; }))
            << "change " << static_cast<int>(change);
    }
    EXPECT_EQ(settledReports(), ConnectionReports{1});
    EXPECT_TRUE(state().port.isOpen());
}

// The pause after a failed search pass, held until something wakes it: what ends it early
// is what these tests look at, without a clock.
class SearchPause : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        bus.holdPauses();
    }
    bool pausing(int begun = 1) {
        return eventually([&] { return bus.pausesBegun() >= begun; });
    }
    static std::size_t identifies(sim::Instrument& device) {
        return device.framesOfKind("identify").size();
    }
};

// The instrument plugged in while the search pauses, or while a pass is busy with an
// impostor, is tried as soon as it arrives: the pause ends woken, never by running out.
TEST_F(SearchPause, PlugDuringThePauseOrThePassIsReportedWithoutWaitingThePauseOut) {
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(pausing());
    const int first = bus.plug(sim::makeInstrument());
    ASSERT_TRUE(recorder().waitFor(1));
    EXPECT_EQ(recorder().reports(), ConnectionReports{1});
    EXPECT_EQ(bus.pausesWoken(), 1);
    EXPECT_EQ(bus.pausesRanOut(), 0);
    EXPECT_EQ(bus.pausesBegun(), 1) << "found within the pause, not by a later pass";

    // Searching again; this time the instrument comes while the pass identifies a silent
    // impostor (the arrival precedes the pause, which it then ends at once).
    EXPECT_EQ(QUNOFree(), 0);
    bus.unplug(first);
    recorder().clear();
    const int impostor = bus.plug(sim::makeInstrument(), 4);
    bus.instrument(impostor).addFault({sim::AnswerFault::Kind::Silent, "identify"});
    const int opened = bus.portsOpened();
    const int begun = bus.pausesBegun();
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(eventually([&] { return bus.portsOpened() > opened; }));
    bus.plug(sim::makeInstrument(), 5);
    ASSERT_TRUE(recorder().waitFor(1));
    EXPECT_EQ(bus.pausesBegun(), begun + 1);
    EXPECT_EQ(bus.pausesRanOut(), 0);
    EXPECT_EQ(monitor().requestedComNumber(), -1);
    EXPECT_TRUE(monitor().isConnectedTo(5));
    EXPECT_EQ(identifies(bus.instrument(impostor)), 1u);
}

// Departures and other changes leave the pause to run; an arrival ends it at once.
TEST_F(SearchPause, OnlyAnArrivalEndsThePause) {
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(pausing());
    const int listed = bus.listings();
    const int handled = bus.changesHandled();
    bus.notifyDeviceChange(platform::DeviceChange::Left);
    bus.notifyDeviceChange(platform::DeviceChange::Other);
    ASSERT_TRUE(eventually([&] { return bus.changesHandled() >= handled + 2; }));
    // A woken pause would relist at once; none comes.
    EXPECT_FALSE(eventually([&] { return bus.listings() > listed; }, 200ms));

    bus.notifyDeviceChange(platform::DeviceChange::Arrived);
    EXPECT_TRUE(eventually([&] { return bus.listings() > listed; })) << "the arrival relists";
    EXPECT_EQ(bus.pausesBegun(), 1);
    EXPECT_EQ(bus.pausesRanOut(), 0);
}

// Arrivals of other devices relist, but open nothing: an impostor with the instrument's USB
// identity hears identify once per pass, whatever else comes and goes meanwhile.
TEST_F(SearchPause, OtherArrivalsKeepTheImpostorAtOneIdentifyAPass) {
    const int impostor = bus.plug(sim::makeInstrument(testing::impostorState()));
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(pausing());
    EXPECT_EQ(identifies(bus.instrument(impostor)), 1u);
    const int opened = bus.portsOpened();

    for (int i = 0; i < 3; ++i) {
        const int listed = bus.listings();
        if (i == 2)
            bus.plug(sim::makeInstrument(), 9, /*matchesInstrument=*/false);
        else
            bus.notifyDeviceChange(platform::DeviceChange::Arrived);
        ASSERT_TRUE(eventually([&] { return bus.listings() > listed; }))
            << "the arrival is looked at";
    }
    EXPECT_EQ(bus.portsOpened(), opened);
    EXPECT_EQ(identifies(bus.instrument(impostor)), 1u);
    EXPECT_EQ(bus.pausesBegun(), 1);

    // The pause runs out: the next pass tries the impostor again, once.
    ASSERT_TRUE(bus.releasePause());
    ASSERT_TRUE(pausing(2));
    EXPECT_EQ(identifies(bus.instrument(impostor)), 2u);
    EXPECT_EQ(bus.pausesRanOut(), 1);
    EXPECT_TRUE(recorder().reports().empty());
}

// A stop ends the pause: QUNOFree, and QUNOConnect's stop at its time limit, wait for no
// pause (a held pause that nothing woke would keep the monitor running past the stop wait).
TEST_F(SearchPause, StopEndsThePause) {
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(pausing());
    EXPECT_EQ(QUNOFree(), 0);
    EXPECT_FALSE(monitorRuns());
    EXPECT_EQ(bus.pausesWoken(), 1);

    EXPECT_FALSE(QUNOConnect(-1, 0));
    EXPECT_FALSE(monitorRuns());
    EXPECT_FALSE(QUNOConnect(-1, 50));
    EXPECT_FALSE(monitorRuns());
    EXPECT_EQ(bus.pausesRanOut(), 0);
    EXPECT_TRUE(recorder().reports().empty());
}

}  // namespace
}  // namespace quno

namespace quno {
namespace {

// With real pauses and a row of devices that stay silent (each costs an identify read, the
// rejection and its 200 ms pause), a whole pass would outlast QUNOFree's 3000 ms; the monitor
// gives the pass up at the next candidate instead, so the stop always completes.
TEST(MonitorStop, EndsWithinTheStopWaitDuringALongSearchPass) {
    testing::resetConnectionState();
    testing::RecordingBus bus{1000};
    for (int i = 0; i < 10; ++i) {
        const int id = bus.plug(sim::makeInstrument(), 3);
        bus.instrument(id).addFault({sim::AnswerFault::Kind::Silent, "identify"});
    }
    ASSERT_EQ(QUNOInit(nullptr), 1);
    ASSERT_TRUE(eventually([&] { return bus.portsOpened() >= 2; }));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QUNOFree(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "within the stop wait";
    EXPECT_FALSE(monitorRuns());
    EXPECT_LE(bus.portsOpened(), 3);
    testing::resetConnectionState();
}

}  // namespace
}  // namespace quno

namespace quno {
namespace {

// A host callback that blocks on its report of 1 until the test lets it go.
struct BlockingCallback {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool entered = false;
    static inline bool released = false;

    static void QUNO_CALL callback(int32_t report) {
        if (report != 1) return;
        std::unique_lock<std::mutex> guard(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(guard, [] { return released; });
    }
    static void waitEntered() {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [] { return entered; });
    }
    static void release() {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
        changed.notify_all();
    }
};

// QUNOFree gives up a monitor stuck in the host's callback (it is never ended by force
// there). A new monitor then takes over; the old one, once its callback returns, leaves by
// itself and does not touch the new connection.
TEST(MonitorStop, GivenUpMonitorLeavesTheNewConnectionAlone) {
    testing::resetConnectionState();
    ReportRecorder::instance().clear();
    testing::RecordingBus bus{20};
    const int instrument = bus.plug(sim::makeInstrument());
    ASSERT_EQ(QUNOInit(&BlockingCallback::callback), 1);
    BlockingCallback::waitEntered();
    const std::shared_ptr<platform::Thread> stuck = monitor().thread();
    ASSERT_TRUE(stuck);

    EXPECT_EQ(QUNOFree(), 0) << "not ended by force";
    EXPECT_FALSE(monitorRuns());
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    ASSERT_TRUE(ReportRecorder::instance().waitFor(1));

    BlockingCallback::release();
    EXPECT_TRUE(stuck->waitForEnd(2000)) << "the given-up monitor ends by itself";
    EXPECT_EQ(settledReports(), ConnectionReports{1});
    EXPECT_TRUE(state().port.isOpen());
    EXPECT_TRUE(monitorRuns());
    bus.unplug(instrument);
    ASSERT_TRUE(ReportRecorder::instance().waitFor(2)) << "the new connection is watched";
    EXPECT_EQ(ReportRecorder::instance().reports(), (ConnectionReports{1, 0}));

    EXPECT_EQ(QUNOFree(), 0);
    testing::resetConnectionState();
}

}  // namespace
}  // namespace quno

namespace quno {
namespace {

// What a host callback does on its first report of 1.
enum class InCallback { Free, FreeAndInit, Init };

std::string inCallbackName(const ::testing::TestParamInfo<InCallback>& info) {
    switch (info.param) {
        case InCallback::Free: return "Free";
        case InCallback::FreeAndInit: return "FreeAndInit";
        case InCallback::Init: return "Init";
    }
    return "?";
}

struct ActingCallback {
    static inline std::atomic<InCallback> action{InCallback::Free};
    static inline std::atomic<int> calls{0};
    static inline std::atomic<int32_t> freeResult{-1};
    static inline std::atomic<int32_t> initResult{-1};

    static void QUNO_CALL callback(int32_t report) {
        if (report != 1 || calls.fetch_add(1) != 0) return;
        if (action.load() != InCallback::Init) freeResult.store(QUNOFree());
        if (action.load() != InCallback::Free)
            initResult.store(QUNOInit(&ReportRecorder::callback));
    }
};

class FromTheCallback : public MonitorTest, public ::testing::WithParamInterface<InCallback> {};

// QUNOFree from the host's callback returns 0 at once; the watch takes the connection down
// and ends once the callback has returned. QUNOInit from it replaces the callback (after a
// QUNOFree, it starts a watch anew, which connects again).
TEST_P(FromTheCallback, FreeAndInitTakeEffectOnceItReturns) {
    ActingCallback::action.store(GetParam());
    ActingCallback::calls.store(0);
    ActingCallback::freeResult.store(-1);
    ActingCallback::initResult.store(-1);
    const int id = bus.plug(sim::makeInstrument());
    ASSERT_EQ(QUNOInit(&ActingCallback::callback), 1);
    ASSERT_TRUE(eventually([] { return ActingCallback::calls.load() >= 1; }));
    // The callback counts itself in first, then calls: its results come after.
    if (GetParam() != InCallback::Free) {
        ASSERT_TRUE(eventually([] { return ActingCallback::initResult.load() != -1; }));
    }
    if (GetParam() == InCallback::Free) {
        EXPECT_TRUE(eventually([] { return !monitorRuns(); }));
        EXPECT_FALSE(state().port.isOpen()) << "taken down";
        EXPECT_EQ(ActingCallback::freeResult.load(), 0);
        EXPECT_EQ(settledReports(), ConnectionReports{});
        return;
    }
    EXPECT_EQ(ActingCallback::initResult.load(), 1);
    if (GetParam() == InCallback::FreeAndInit) {
        EXPECT_EQ(ActingCallback::freeResult.load(), 0);
        ASSERT_TRUE(recorder().waitFor(1)) << "the new watch connects";
    }
    EXPECT_TRUE(monitorRuns());
    bus.unplug(id);
    const std::size_t loss = GetParam() == InCallback::FreeAndInit ? 2 : 1;
    ASSERT_TRUE(recorder().waitFor(loss)) << "the loss goes to the new callback";
    EXPECT_EQ(recorder().reports().back(), 0);
    EXPECT_EQ(ActingCallback::calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, FromTheCallback,
                         ::testing::Values(InCallback::Free, InCallback::FreeAndInit,
                                           InCallback::Init),
                         inCallbackName);

// The watch's waits are bounded: a stop whose wake-up another thread swallows (here one that
// keeps resetting the event the stop signals) still ends the watch within the stop's wait,
// without ending it by force. Connected, it waits for device changes; with a burn running,
// for the burn's end.
enum class Waiting { ForAChange, ForABurn };

class LostWakeUp : public MonitorTest, public ::testing::WithParamInterface<Waiting> {};

TEST_P(LostWakeUp, AStopStillEndsTheWatch) {
    bus.plug(sim::makeInstrument());
    if (GetParam() == Waiting::ForABurn) state().burnGate.begin();
    ASSERT_EQ(QUNOInit(&ReportRecorder::callback), 1);
    if (GetParam() == Waiting::ForAChange) {
        ASSERT_TRUE(recorder().waitFor(1));
        ASSERT_TRUE(eventually([&] { return bus.listings() >= 2; }));  // past the first check
    } else {
        ASSERT_TRUE(eventually([&] { return monitorRuns(); }));
    }
    std::atomic<bool> done{false};
    std::thread swallower([&] {
        while (!done.load()) state().deviceChangeEvent.reset();
    });
    bool ended = false;
    EXPECT_FALSE(monitor().stop(ended, Monitor::Force::Never));
    done.store(true);
    swallower.join();
    EXPECT_TRUE(ended) << "the watch ended within the stop's wait";
    EXPECT_FALSE(monitorRuns());
    if (GetParam() == Waiting::ForABurn) state().burnGate.end();
}

INSTANTIATE_TEST_SUITE_P(States, LostWakeUp,
                         ::testing::Values(Waiting::ForAChange, Waiting::ForABurn),
                         [](const ::testing::TestParamInfo<Waiting>& info) {
                             return std::string(info.param == Waiting::ForAChange ? "ForAChange"
                                                                                  : "ForABurn");
                         });

}  // namespace
}  // namespace quno
