// The simulated bus: listing, ports on its pseudo-terminals, unplug, restarts, notifications.
#include "sim/simulated_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/library_state.h"
#include "link/frames.h"
#include "link/identify.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using sim::Clock;

// Every notification the bus delivered, with the thread it arrived on.
class NotificationLog {
public:
    struct Note {
        platform::DeviceChange change;
        std::thread::id thread;
    };

    // The returned function keeps a pointer to this log, so the log has to outlive whatever holds
    // the sink. The lock is released before the waiters are woken, so a woken thread can take the
    // mutex at once.
    platform::DeviceChangeSink sink() {
        return [this](platform::DeviceChange change) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                notes_.push_back({change, std::this_thread::get_id()});
            }
            changed_.notify_all();
        };
    }

    // True once `count` notifications have arrived (waits up to 5 s).
    bool waitFor(std::size_t count) {
        // The count is the total since the log was made, not the number of new arrivals: after a
        // plug and an unplug, waitFor(2) returns at once even if both came before the call.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return notes_.size() >= count; });
    }

    std::vector<Note> notes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return notes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Note> notes_;
};

// Takes the instrument off the bus on "RST", coming back after `comeBackAfter` (or never).
class RestartHandler final : public sim::FrameHandler {
public:
    explicit RestartHandler(std::optional<std::chrono::milliseconds> comeBackAfter)
        : comeBackAfter_(comeBackAfter) {}
    const char* kind() const override { return "restart"; }
    // Compares only as many bytes as both sides have. "RS" agrees over two bytes and asks for
    // more, "RX" is no match, and "RST" followed by other bytes claims just the first three. Empty
    // input agrees trivially and also asks for more.
    std::size_t match(const sim::Bytes& pending, const sim::InstrumentState&) const override {
        const sim::Bytes frame{'R', 'S', 'T'};
        const std::size_t n = std::min(pending.size(), frame.size());
        if (!std::equal(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n),
                        frame.begin()))
            return kNoMatch;
        return n < frame.size() ? kNeedMore : frame.size();
    }
    // Sends nothing back: the restart is only requested through the instrument's state, and tests
    // see its effect as the device leaving the bus.
    std::optional<sim::Bytes> answer(const sim::Bytes&, sim::InstrumentState& state) override {
        state.restart = {true, comeBackAfter_};
        return std::nullopt;
    }

private:
    std::optional<std::chrono::milliseconds> comeBackAfter_;
};

std::shared_ptr<sim::Instrument> restartingInstrument(
    std::optional<std::chrono::milliseconds> comeBackAfter) {
    std::shared_ptr<sim::Instrument> instrument = sim::makeInstrument();
    instrument->addHandler(std::make_unique<RestartHandler>(comeBackAfter));
    return instrument;
}

// Tests the predicate before the deadline, so it is evaluated at least once even with a zero
// limit, and a condition that comes true during the last sleep still counts.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class SimulatedBusTest : public ::testing::Test {
protected:
    // The port sits in state shared by the whole process, so it is closed here, before the
    // fixture's bus is destroyed and before another test can find it installed.
    void TearDown() override { state().port.close(); }

    std::vector<platform::DeviceInterface> listed() {
        std::vector<platform::DeviceInterface> out;
        EXPECT_TRUE(bus.listInterfaces(out));
        return out;
    }

    // Opens the device's current pty as the library's port.
    std::shared_ptr<platform::SerialPort> openAsPortHandle(int id) {
        // The path is asked for on each call because a device that comes back gets a new pty. A
        // failed open installs nothing and returns null; otherwise the caller and the library
        // share the port.
        std::shared_ptr<platform::SerialPort> port = bus.openSerialPort(bus.ptyPath(id));
        if (port) state().port.install(port);
        return port;
    }

    NotificationLog log;  // outlives the bus, whose thread calls into it
    sim::SimulatedBus bus;
};

TEST_F(SimulatedBusTest, ListsPluggedDevicesUntilUnplugged) {
    const int instrument = bus.plug(sim::makeInstrument(), 5);
    // With false as the last argument the device is listed but not as an instrument, and its
    // interface path lacks the matching vid and pid.
    const int other = bus.plug(sim::makeInstrument(), 7, false);

    std::vector<platform::DeviceInterface> present = listed();
    ASSERT_EQ(present.size(), 2u);
    EXPECT_EQ(present[0].interfacePath, bus.interfacePath(instrument));
    EXPECT_NE(present[0].interfacePath.find("vid_04d8&pid_000a"), std::string::npos);
    // A result of 0 from rfind with start position 0 means that the path begins with this prefix.
    EXPECT_EQ(present[0].interfacePath.rfind("\\\\?\\usb#", 0), 0u);
    EXPECT_EQ(present[0].openPath, bus.ptyPath(instrument));
    EXPECT_TRUE(present[0].isInstrument);
    EXPECT_EQ(present[0].comNumber, 5);
    EXPECT_EQ(present[1].interfacePath.find("vid_04d8&pid_000a"), std::string::npos);
    EXPECT_NE(present[1].interfacePath, present[0].interfacePath);
    EXPECT_NE(present[1].openPath, present[0].openPath);
    EXPECT_FALSE(present[1].isInstrument);
    EXPECT_EQ(present[1].comNumber, 7);

    bus.unplug(instrument);
    EXPECT_FALSE(bus.isPlugged(instrument));
    EXPECT_TRUE(bus.isPlugged(other));
    present = listed();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].interfacePath, bus.interfacePath(other));
    // An id that was never plugged is simply not plugged, but asking for its path throws.
    EXPECT_FALSE(bus.isPlugged(99));
    EXPECT_THROW(bus.interfacePath(99), std::out_of_range);
}

TEST_F(SimulatedBusTest, PortOnTheListedPathExchangesIdentify) {
    const int id = bus.plug(sim::makeInstrument());
    const std::vector<platform::DeviceInterface> present = listed();
    ASSERT_EQ(present.size(), 1u);
    std::shared_ptr<platform::SerialPort> port = bus.openSerialPort(present[0].openPath);
    ASSERT_TRUE(port);
    // identifyInstrument takes no port argument; it works on the port installed in the library
    // state.
    state().port.install(port);

    EXPECT_EQ(identifyInstrument(), 1);
    EXPECT_EQ(bus.instrument(id).framesOfKind("identify").size(), 1u);
}

TEST_F(SimulatedBusTest, UnplugHangsTheOpenPortUpAndNotifiesOnceOnTheBusThread) {
    ASSERT_TRUE(bus.startDeviceNotifications(log.sink()));
    const int id = bus.plug(sim::makeInstrument());
    ASSERT_TRUE(log.waitFor(1));  // the plug
    std::shared_ptr<platform::SerialPort> port = openAsPortHandle(id);
    ASSERT_TRUE(port);
    // The 10000 ms set here is well above the 5 s limit checked below, so a read that ended only
    // by its time-out would fail the test.
    port->setTimeouts({10000, 200});

    // A read waiting for an answer ends as soon as the device goes, not at its time-out.
    const auto start = Clock::now();
    auto pendingRead = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        return port->read(&byte, 1);
    });
    // Gives the other thread time to enter the read, so that the unplug interrupts a waiting read
    // rather than coming before it.
    std::this_thread::sleep_for(50ms);
    bus.unplug(id);
    EXPECT_EQ(pendingRead.get(), 0);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(listed().empty());

    ASSERT_TRUE(log.waitFor(2));
    bus.unplug(id);  // already gone: no change, no notification
    // waitFor returns as soon as the count is reached and would not show a surplus notification;
    // this pause lets one arrive before the log is copied.
    std::this_thread::sleep_for(50ms);
    const std::vector<NotificationLog::Note> notes = log.notes();
    ASSERT_EQ(notes.size(), 2u);
    for (const auto& note : notes) EXPECT_NE(note.thread, std::this_thread::get_id());
    EXPECT_EQ(notes[0].change, platform::DeviceChange::Arrived) << "the plug";
    EXPECT_EQ(notes[1].change, platform::DeviceChange::Left) << "the unplug";
}

TEST_F(SimulatedBusTest, RestartUnplugsAndComesBackOnAFreshPtyAfterItsDelay) {
    constexpr auto kDelay = 300ms;
    ASSERT_TRUE(bus.startDeviceNotifications(log.sink()));
    const int id = bus.plug(restartingInstrument(kDelay), 4);
    const std::string interfacePath = bus.interfacePath(id);
    std::shared_ptr<platform::SerialPort> oldPort = openAsPortHandle(id);
    ASSERT_TRUE(oldPort);
    ASSERT_EQ(identifyInstrument(), 1);

    const uint8_t restart[] = {'R', 'S', 'T'};
    // Taken before the write, so the measured time covers the whole delay and the lower bound
    // below cannot fail through a late start of the clock. The delay also leaves a wide window in
    // which polling every 2 ms sees the device gone.
    const auto restartedAt = Clock::now();
    ASSERT_EQ(oldPort->write(restart, 3), 3);
    ASSERT_TRUE(waitUntil([&] { return !bus.isPlugged(id); }));
    EXPECT_TRUE(listed().empty());
    uint8_t byte = 0;
    EXPECT_EQ(oldPort->read(&byte, 1), 0);

    ASSERT_TRUE(waitUntil([&] { return bus.isPlugged(id); }));
    EXPECT_GE(Clock::now() - restartedAt, kDelay);
    const std::vector<platform::DeviceInterface> present = listed();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].interfacePath, interfacePath);
    EXPECT_EQ(present[0].comNumber, 4);
    EXPECT_EQ(present[0].openPath, bus.ptyPath(id));

    // The installed port still belongs to the pty from before the restart, so both references to
    // it are dropped before the new path is opened.
    state().port.close();
    oldPort.reset();
    ASSERT_TRUE(openAsPortHandle(id));
    EXPECT_EQ(identifyInstrument(), 1);
    // The frame log survives the restart: one identify came before it and one after.
    EXPECT_EQ(bus.instrument(id).framesOfKind("identify").size(), 2u);

    ASSERT_TRUE(log.waitFor(3));  // plug, unplug, plug again
    EXPECT_EQ(log.notes().size(), 3u);
}

TEST_F(SimulatedBusTest, DeviceThatDropsOffForGoodStaysUnplugged) {
    ASSERT_TRUE(bus.startDeviceNotifications(log.sink()));
    const int id = bus.plug(sim::makeInstrument());
    // With a limit of 0 frames the instrument goes at the first exchange, so the identify below
    // gets no answer and returns 0.
    bus.instrument(id).dropOffAfterFrames(0);
    ASSERT_TRUE(openAsPortHandle(id));

    EXPECT_EQ(identifyInstrument(), 0);
    ASSERT_TRUE(waitUntil([&] { return !bus.isPlugged(id); }));
    // Absence can only be shown by waiting: a return within this time would make the checks below
    // fail.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(bus.isPlugged(id));
    EXPECT_TRUE(listed().empty());
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.notes().size(), 2u);

    // Plugged in again by hand, it is the same device on a fresh pty, running again.
    bus.replug(id);
    EXPECT_TRUE(bus.isPlugged(id));
    state().port.close();
    ASSERT_TRUE(openAsPortHandle(id));
    EXPECT_EQ(identifyInstrument(), 1);
    // Three in total: the plug, the drop and the replug.
    ASSERT_TRUE(log.waitFor(3));
}

// A simulated instrument served for hours keeps only its latest frames; the answers of frames
// still in the log are noted on the right one.
TEST(SimulatedInstrument, LimitedFrameLogKeepsTheLatestFramesAndTheirIndexes) {
    const std::unique_ptr<sim::Instrument> instrument = sim::makeInstrument();
    instrument->limitFrameLog(3);
    const frames::IdentifyRequest request = frames::identifyRequest();
    std::vector<std::size_t> indexes;
    for (int i = 0; i < 5; ++i)
        for (const sim::Answer& answer :
             instrument->receive(request.data(), request.size(), Clock::now()))
            indexes.push_back(answer.frameIndex);
    // Each identify yields one answer, and indexes go on counting from the first frame received,
    // whatever the log has discarded. With a limit of 3, the log holds frames 2, 3 and 4 after
    // five requests.
    ASSERT_EQ(indexes, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(instrument->frameLog().size(), 3u);

    const Clock::time_point sent = Clock::now();
    instrument->noteAnswerSent(1, sent);  // no longer logged: changes nothing
    // Index 3 is the second entry still held, 3 - 2 = 1, so only log[1] gets the time.
    instrument->noteAnswerSent(3, sent);
    const std::vector<sim::ReceivedFrame> log = instrument->frameLog();
    EXPECT_FALSE(log[0].answerSent.has_value());
    EXPECT_EQ(log[1].answerSent, sent);
    EXPECT_FALSE(log[2].answerSent.has_value());
}

// The instrument would return after 60 s, so destruction within 2 s shows that the bus abandons
// the pending return. The port is closed by its inner scope first, and the wait for the unplug
// ensures that the restart has really begun.
TEST(SimulatedBusLifetime, DestructionDoesNotWaitForAPendingReturn) {
    auto bus = std::make_unique<sim::SimulatedBus>();
    const int id = bus->plug(restartingInstrument(60000ms));
    {
        std::unique_ptr<platform::SerialPort> port = bus->openSerialPort(bus->ptyPath(id));
        ASSERT_TRUE(port);
        const uint8_t restart[] = {'R', 'S', 'T'};
        ASSERT_EQ(port->write(restart, 3), 3);
    }
    ASSERT_TRUE(waitUntil([&] { return !bus->isPlugged(id); }));
    const auto start = Clock::now();
    bus.reset();
    EXPECT_LT(Clock::now() - start, 2s);
}

// Plugging from one thread while others enumerate, open and take notifications, as the
// library's threads do during a test.
TEST(SimulatedBusThreads, PlugAndUnplugWhileEnumeratingAndOpening) {
    std::atomic<int> listings{0};
    std::atomic<bool> stop{false};
    sim::SimulatedBus bus;  // after what its sink and the opener use, so it goes first
    // The sink calls back into the bus from the notification thread, so delivery must not hold a
    // lock that listInterfaces needs, or this would hang.
    ASSERT_TRUE(bus.startDeviceNotifications([&](platform::DeviceChange) {
        std::vector<platform::DeviceInterface> out;
        bus.listInterfaces(out);
        ++listings;
    }));
    // The device may go between the listing and the open, so the result is ignored; a port that
    // does open is closed at once as the returned pointer is dropped.
    std::thread opener([&] {
        while (!stop.load()) {
            std::vector<platform::DeviceInterface> out;
            bus.listInterfaces(out);
            for (const auto& entry : out)
                if (entry.isInstrument) bus.openSerialPort(entry.openPath);
        }
    });

    constexpr int kRounds = 20;
    // Each round makes four changes, each of which must be notified, and ends with the device
    // unplugged, so the final listing is empty.
    for (int round = 0; round < kRounds; ++round) {
        const int id = bus.plug(sim::makeInstrument());
        bus.unplug(id);
        bus.replug(id);
        bus.unplug(id);
    }
    stop.store(true);
    opener.join();

    std::vector<platform::DeviceInterface> out;
    EXPECT_TRUE(bus.listInterfaces(out));
    EXPECT_TRUE(out.empty());
    // Deliveries may lag behind the calls, so the total is awaited: 4 * 20 = 80 notifications,
    // with none merged or lost.
    EXPECT_TRUE(waitUntil([&] { return listings.load() == 4 * kRounds; }));
}

}  // namespace
}  // namespace quno
