// openInstrument and isInstrumentPresent over the simulated bus, with the pause recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/library_state.h"
#include "link/discovery.h"
#include "link/transfer.h"
#include "support/eventually.h"
#include "support/recording_bus.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

using testing::RecordingBus;
using Pauses = std::vector<uint32_t>;

std::string devicePathText() { return state().identity.get().interfacePath; }

void setDevicePath(const std::string& path) {
    state().identity.update([&](InstrumentIdentity& identity) { identity.interfacePath = path; });
}

// The frames an instrument received, by kind, in order.
std::vector<std::string> frameKinds(sim::Instrument& instrument) {
    std::vector<std::string> kinds;
    for (const sim::ReceivedFrame& frame : instrument.frameLog()) kinds.push_back(frame.kind);
    return kinds;
}

// The rejection byte is read by the instrument a moment after it was written.
std::vector<std::string> settledFrameKinds(sim::Instrument& instrument, std::size_t expected) {
    // Polls up to 100 times at 5 ms, about half a second, then returns whatever has arrived, so a
    // missing frame shows up in the caller's comparison.
    for (int i = 0; i < 100 && instrument.frameLog().size() < expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return frameKinds(instrument);
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override { testing::resetConnectionState(); }
    void TearDown() override { testing::resetConnectionState(); }
    // The rejection pause must really let the device take its byte before the purge, so
    // pauses are shortened rather than skipped.
    RecordingBus bus{30};
};

// Zero and negative attempts return before the first listing, so even an instrument that is
// plugged in is not found. INT32_MIN guards against counting down past the smallest value.
TEST_F(Discovery, NoAttemptsReturnAtOnceWithoutListingOrPausing) {
    bus.plug(sim::makeInstrument());
    for (int32_t attempts : {0, -1, INT32_MIN}) {
        EXPECT_EQ(openInstrument(-1, attempts), 0) << attempts;
    }
    EXPECT_EQ(bus.listings(), 0);
    EXPECT_TRUE(bus.pauses().empty());
    EXPECT_FALSE(state().port.isOpen());
}

// The pause follows the last pass too: five attempts give five listings and five pauses of 1000
// ms, as asked for by the code and not as shortened by the bus.
TEST_F(Discovery, EveryFailedPassEndsWithOneSecondPause) {
    bus.plug(sim::makeInstrument(), 3, /*matchesInstrument=*/false);
    EXPECT_EQ(openInstrument(-1, 5), 0);
    EXPECT_EQ(bus.listings(), 5);
    EXPECT_EQ(bus.pauses(), Pauses(5, 1000));
    EXPECT_FALSE(state().port.isOpen());
    EXPECT_EQ(bus.portsOpened(), 0);  // a foreign device is never opened
}

// One successful pass fills the path, the COM number and the info block. The instrument's log
// shows a single identify frame, so the block needed no further request.
TEST_F(Discovery, FindsTheInstrumentInTheFirstPassWithoutPause) {
    const int id = bus.plug(sim::makeInstrument(), 4);
    EXPECT_EQ(openInstrument(-1, 15), 1);
    EXPECT_TRUE(bus.pauses().empty());
    EXPECT_EQ(bus.listings(), 1);
    EXPECT_TRUE(state().port.isOpen());
    EXPECT_EQ(devicePathText(), bus.interfacePath(id));
    EXPECT_EQ(state().openComNumber.load(), 4);
    EXPECT_EQ(state().deviceInfoBlock.get().bytes[5], 'Z');
    EXPECT_EQ(frameKinds(bus.instrument(id)), std::vector<std::string>{"identify"});
}

// As the requested number, -1 accepts any instrument; as the instrument's number, it means that it
// has none.
struct ComCase {
    int32_t requested;
    int instrumentCom;
    int expected;
};

class ComFilter : public Discovery, public ::testing::WithParamInterface<ComCase> {};

TEST_P(ComFilter, OpensOnlyAnInstrumentTheComNumberAccepts) {
    const ComCase c = GetParam();
    const int id = bus.plug(sim::makeInstrument(), c.instrumentCom);
    EXPECT_EQ(openInstrument(c.requested, 1), c.expected);
    // The expected result also decides the rest: a match leaves the port open, a frame in the log
    // and no pause, a mismatch the opposite of all three.
    EXPECT_EQ(state().port.isOpen(), c.expected == 1);
    // A COM number that does not match is not even opened.
    EXPECT_EQ(bus.instrument(id).frameLog().empty(), c.expected == 0);
    EXPECT_EQ(bus.pauses(), c.expected ? Pauses{} : Pauses{1000});
}

// 0 is an ordinary number and not a second way to say "any": it does not match an instrument
// without a COM number. A specific 5 matches neither 7 nor a missing number.
INSTANTIATE_TEST_SUITE_P(Cases, ComFilter,
                         ::testing::Values(ComCase{5, 7, 0}, ComCase{-1, 7, 1}, ComCase{7, 7, 1},
                                           ComCase{-1, -1, 1}, ComCase{5, -1, 0},
                                           ComCase{0, -1, 0}));

// Devices with the instrument's vendor and product that are not the instrument. Each gets
// the rejection byte, 200 ms, and is closed; the search goes on to the real instrument.
struct BadDevice {
    const char* name;
    sim::InstrumentState state;
    std::vector<sim::AnswerFault> faults;
};

void PrintTo(const BadDevice& c, std::ostream* os) { *os << c.name; }

class Rejection : public Discovery, public ::testing::WithParamInterface<BadDevice> {};

// The impostor is plugged in first and given the lower COM number, and both devices have to be
// dealt with in one pass, since a single attempt is allowed.
TEST_P(Rejection, RejectsAndClosesTheImpostorAndGoesOnToTheInstrument) {
    const BadDevice& c = GetParam();
    const int impostor = bus.plug(sim::makeInstrument(c.state), 3);
    for (const sim::AnswerFault& fault : c.faults) bus.instrument(impostor).addFault(fault);
    const int real = bus.plug(sim::makeInstrument(), 4);
    // Counted after both devices are plugged in, because the simulated devices may hold
    // descriptors of their own.
    const int descriptorsBefore = testing::openDescriptorCount();

    EXPECT_EQ(openInstrument(-1, 1), 1);
    EXPECT_EQ(devicePathText(), bus.interfacePath(real));
    // The rejection pause alone: the pass goes on to succeed, so the 1000 ms pause of a failed
    // pass must not appear.
    EXPECT_EQ(bus.pauses(), Pauses{200});
    ASSERT_EQ(settledFrameKinds(bus.instrument(impostor), 2),
              (std::vector<std::string>{"identify", "rejection"}));
    EXPECT_EQ(bus.instrument(impostor).frameLog()[1].bytes, sim::Bytes{0x43});
    // Only the instrument's port is open: the impostor's descriptor was closed.
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore + 1);
}

using Kind = sim::AnswerFault::Kind;

// A well-formed instrument that misbehaves in one answer.
BadDevice faultyDevice(const char* name, const sim::AnswerFault& fault) {
    // The state is the default one, so the fault is the sole reason for the rejection.
    BadDevice device{name, sim::InstrumentState(), {fault}};
    return device;
}

// HalfAnAnswer stops after 32 of the 64 bytes. TooLate answers after 150 ms, beyond the normal
// read time-out of 100 ms. The lambda supplies the test names, for which GoogleTest accepts
// letters, digits and underscores, hence names without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rejection,
    ::testing::Values(BadDevice{"WrongSignature", testing::impostorState(), {}},
                      faultyDevice("Garbage", {Kind::Garbage, "identify"}),
                      faultyDevice("HalfAnAnswer", {Kind::Short, "identify", 32}),
                      faultyDevice("Silent", {Kind::Silent, "identify"}),
                      faultyDevice("TooLate",
                                   {Kind::Late, "identify", 0, std::chrono::milliseconds(150)})),
    [](const ::testing::TestParamInfo<BadDevice>& info) { return std::string(info.param.name); });

TEST_F(Discovery, SkipsInterfacesThatCannotBeOpenedOrKept) {
    // A device listed but gone before the open, and one whose path does not fit the hosts' 512
    // bytes with its terminator, ahead of the real instrument. A 511-byte path still fits.
    auto spare = sim::makeInstrument();
    // Opens and answers like a real device, so the entry with the long path can be turned down for
    // its length alone.
    sim::PtyDriver spareDriver(*spare);
    bus.addExtra({"\\\\?\\usb#vid_04d8&pid_000a#gone", "/dev/quno-gone-device", true, 3});
    // 512 characters would fill devicePath completely and leave no room for the terminator.
    bus.addExtra({std::string(512, 'p'), spareDriver.devicePath(), true, 3});
    const int real = bus.plug(sim::makeInstrument(), 5);
    const int descriptorsBefore = testing::openDescriptorCount();

    EXPECT_EQ(openInstrument(-1, 1), 1);
    EXPECT_EQ(devicePathText(), bus.interfacePath(real));
    // An entry that cannot be kept is dropped before anything is sent to it, and without the
    // rejection pause.
    EXPECT_TRUE(spare->frameLog().empty());
    EXPECT_TRUE(bus.pauses().empty());
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore + 1);

    const std::string longest(511, 'q');
    // COM 9 singles out this entry; the others have 3 and 5. It shares the spare's
    // pseudo-terminal, and its 511 characters plus terminator fill the 512 bytes exactly.
    bus.addExtra({longest, spareDriver.devicePath(), true, 9});
    EXPECT_EQ(openInstrument(9, 1), 1);
    EXPECT_EQ(devicePathText(), longest);
}

// A pass first gets its list and then closes the old port. If the listing fails, the port is left
// alone, even though the instrument is not found in that pass.
TEST_F(Discovery, PortLeftOpenIsClosedAtTheStartOfAPassThatGotItsList) {
    const int id = bus.plug(sim::makeInstrument());
    struct Case {
        const char* name;
        bool instrumentPresent;
        bool listingFails;
        bool staysOpen;
    } cases[] = {
        {"same instrument found again", true, false, false},
        {"nothing found", false, false, false},
        {"no list obtained", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<platform::SerialPort> left = bus.openSerialPort(bus.ptyPath(id));
        ASSERT_TRUE(left);
        state().port.install(left);
        // Watches the port without owning it: once left is reset, the watch expires when the
        // library lets its port go.
        std::weak_ptr<platform::SerialPort> watch = left;
        left.reset();
        bus.failListing(c.listingFails);
        // The instrument stays plugged in; asking for COM 99 is what makes the search find
        // nothing.
        const int32_t com = c.instrumentPresent ? -1 : 99;

        // The result is not checked here, since the case is about what becomes of the old port.
        openInstrument(com, 1);
        EXPECT_EQ(!watch.expired(), c.staysOpen);
        // Both are put back so that the next case starts with a working list and no installed
        // port.
        bus.failListing(false);
        state().port.close();
    }
}

// A listing handed over with a wake-up of the pause is walked in place of a listing of the
// pause's own, unless it is older than the pass's: walking that one would forget the
// impostor the pass has identified, and the next wake-up would ask it again.
TEST_F(Discovery, AHandedListingIsWalkedUnlessOlderThanThePasssOwn) {
    const int impostor = bus.plug(sim::makeInstrument(testing::impostorState()), 3);
    std::vector<platform::DeviceInterface> present;
    ASSERT_TRUE(bus.listInterfaces(present));
    const uint64_t beforePass = deviceChangesNoted();
    noteDeviceChange();  // the pass's listing shows one change more than the stale one
    bus.holdPauses();
    auto hand = [&](uint64_t afterChanges, std::vector<platform::DeviceInterface> interfaces) {
        state().handedListing.set(std::make_shared<const ListingAfterChanges>(
            ListingAfterChanges{afterChanges, std::move(interfaces)}));
        state().searchWakeEvent.signal();
        // The pause takes it as it wakes.
        ASSERT_TRUE(testing::eventually([&] { return state().handedListing.get() == nullptr; }));
    };

    std::thread search([] { EXPECT_EQ(openInstrument(-1, 1), 0); });
    ASSERT_TRUE(testing::eventually([&] { return bus.pausesBegun() == 1; }));
    const int listed = bus.listings();
    hand(beforePass, {});  // older than the pass's: the pause lists for itself
    EXPECT_TRUE(testing::eventually([&] { return bus.listings() == listed + 1; }));
    hand(deviceChangesNoted(), present);  // as new as any: walked as it is
    EXPECT_TRUE(bus.releasePause());
    search.join();
    EXPECT_EQ(bus.listings(), listed + 1);
    EXPECT_EQ(bus.instrument(impostor).framesOfKind("identify").size(), 1u)
        << "the impostor is asked once in a pass and its pause";
}

// The check needs an open port, a stored path and a fresh list that contains exactly that path. It
// sends nothing, so it can tell that the instrument is listed but not that it answers.
TEST_F(Discovery, PresenceCheck) {
    const int id = bus.plug(sim::makeInstrument());
    ASSERT_EQ(openInstrument(-1, 1), 1);
    const std::string path = devicePathText();
    const int listingsBefore = bus.listings();

    EXPECT_EQ(isInstrumentPresent(), 1);
    const int other = bus.plug(sim::makeInstrument(), 8, /*matchesInstrument=*/false);
    EXPECT_EQ(isInstrumentPresent(), 1);
    bus.unplug(other);
    EXPECT_EQ(isInstrumentPresent(), 1);

    std::string upper = path;
    // The cast matters: toupper is undefined for a negative char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Makes sure the path has letters to change; otherwise the next check would compare the path
    // with itself.
    ASSERT_NE(upper, path);
    setDevicePath(upper);
    EXPECT_EQ(isInstrumentPresent(), 0) << "a path that differs in case is another device";
    setDevicePath(path);

    bus.failListing(true);
    EXPECT_EQ(isInstrumentPresent(), 0);
    bus.failListing(false);
    // Five checks so far had a port and a path, and each made one listing, the failed one
    // included.
    EXPECT_EQ(bus.listings(), listingsBefore + 5);

    // Path and port are removed in turn, so each is shown to be enough by itself to answer 0
    // without a listing.
    setDevicePath("");
    EXPECT_EQ(isInstrumentPresent(), 0);
    setDevicePath(path);
    state().port.close();
    EXPECT_EQ(isInstrumentPresent(), 0);
    EXPECT_EQ(bus.listings(), listingsBefore + 5) << "no port or no path: nothing is listed";

    ASSERT_EQ(openInstrument(-1, 1), 1);
    // The port is not closed by the test, so the 0 comes from the list, where the interface is now
    // absent.
    bus.unplug(id);
    EXPECT_EQ(isInstrumentPresent(), 0);
    // The two identify frames belong to the two openInstrument calls of this test.
    EXPECT_EQ(bus.instrument(id).framesOfKind("identify").size(), 2u) << "the check sends nothing";
}

}  // namespace
}  // namespace quno
