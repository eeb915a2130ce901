// The identity of a candidate: the natural order discovery tries candidates in, how it knows
// an instrument again, and the identity kept for the instrument found; and the rejection of
// a candidate, step by step on its port.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "link/discovery.h"
#include "link/discovery_identity.h"
#include "support/recording_bus.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

using platform::DeviceInterface;

// Checks the comparison in both directions for each pair, so neither an inverted nor a symmetric
// result can pass.
TEST(NaturalOrder, NumbersCompareAsNumbers) {
    // Runs of digits compare by value: "1-02" comes before "1-3". Equal values are split by their
    // leading zeros, "1-1" before "1-01". A prefix comes before its extension. The last pair has
    // 20 and 21 digits, more than 64 bits can hold, so the comparison must not depend on
    // converting them to an integer.
    const struct {
        const char* less;
        const char* more;
    } cases[] = {
        {"1-2", "1-10"},
        {"1-2.3", "1-2.10"},
        {"1-2", "1-2.1"},
        {"1-9", "2-1"},
        {"1-02", "1-3"},
        {"1-1", "1-01"},
        {"a", "b"},
        {"", "1"},
        {"1-2.9.9", "1-2.10"},
        {"9", "10"},
        {"usb2", "usb10"},
        {"2-1", "10-1"},
        {"PCIROOT(0)#USB(2)", "PCIROOT(0)#USB(10)"},
        {"1-99999999999999999999", "1-100000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(naturalLess(c.less, c.more)) << c.less << " < " << c.more;
        EXPECT_FALSE(naturalLess(c.more, c.less)) << c.more << " > " << c.less;
    }
    // An entry must not be less than itself, as the standard sorting algorithms require of their
    // comparison.
    EXPECT_FALSE(naturalLess("1-2.3", "1-2.3"));
}

// Builds an entry marked as an instrument, without setting a COM number. The open path is made up
// from the name; a test that really opens the device has to replace it.
DeviceInterface listed(const std::string& path, const std::string& location,
                       const std::string& serial = "") {
    DeviceInterface entry;
    entry.interfacePath = path;
    entry.openPath = "/dev/" + path;
    entry.isInstrument = true;
    entry.location = location;
    entry.serialNumber = serial;
    return entry;
}

// The result reads 1-2 (d), 1-2.3 (c, h), 1-9 (g), 1-10 (a), 2-1 (e), then b and f without a
// location. c and h share a location and keep their listed order, so the sort has to be stable.
TEST(NaturalOrder, CandidatesGoByLocationThoseWithoutOneLastInListedOrder) {
    std::vector<DeviceInterface> interfaces = {
        listed("a", "1-10"), listed("b", ""), listed("c", "1-2.3"), listed("d", "1-2"),
        listed("e", "2-1"),  listed("f", ""), listed("g", "1-9"),   listed("h", "1-2.3"),
    };
    sortForDiscovery(interfaces);
    std::string order;
    for (const DeviceInterface& entry : interfaces) order += entry.interfacePath;
    EXPECT_EQ(order, "dchgaebf");
}

// A watch follows the instrument by its serial number (else its location); the reopen after a
// restart takes it only in its own socket.
TEST(SameInstrument, SerialThenLocationThenInterfacePathAndInPlaceBothTogether) {
    InstrumentIdentity withSerial;
    withSerial.serialNumber = "QX1";
    withSerial.location = "1-2";
    withSerial.interfacePath = "a";
    InstrumentIdentity withSerialOnly;
    withSerialOnly.serialNumber = "QX1";
    withSerialOnly.interfacePath = "a";
    InstrumentIdentity withLocation;
    withLocation.location = "1-2";
    withLocation.interfacePath = "a";
    InstrumentIdentity withPathOnly;
    withPathOnly.interfacePath = "a";
    const InstrumentIdentity nothing;

    const struct {
        const char* name;
        const InstrumentIdentity& held;
        DeviceInterface present;
        bool same;
        bool inPlace;
    } cases[] = {
        {"same serial at the same place", withSerial, listed("z", "1-2", "QX1"), true, true},
        {"same serial in another socket", withSerial, listed("a", "3-1", "QX1"), true, false},
        {"same serial, no location listed", withSerial, listed("a", "", "QX1"), true, false},
        {"other serial at the same place", withSerial, listed("a", "1-2", "QX2"), false, false},
        {"no serial at the same place", withSerial, listed("a", "1-2", ""), false, false},
        {"same serial, no location held", withSerialOnly, listed("z", "3-1", "QX1"), true, true},
        {"other serial, no location held", withSerialOnly, listed("a", "", "QX2"), false, false},
        {"same place, no serial held", withLocation, listed("z", "1-2", "QX9"), true, true},
        {"other place, same path", withLocation, listed("a", "1-3"), false, false},
        {"same path, nothing else held", withPathOnly, listed("a", ""), true, true},
        {"other path", withPathOnly, listed("b", ""), false, false},
        {"nothing held", nothing, listed("", ""), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSameInstrument(c.held, c.present), c.same) << c.name;
        EXPECT_EQ(isSameInstrumentInPlace(c.held, c.present), c.inPlace) << c.name;
    }
}

// Steps on the candidates' ports and the pauses, in order.
class StepLog {
public:
    // Locked because ports and pauses may log from different threads; the order of the entries is
    // the order in which the lock was taken.
    void add(std::string step) {
        std::lock_guard<std::mutex> guard(mutex_);
        steps_.push_back(std::move(step));
    }
    // Returns a copy made under the lock, so the caller can compare it while more steps are being
    // added.
    std::vector<std::string> steps() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return steps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

// Wraps a real port and logs opening, purging, writing and closing. Reads, time-outs, queue sizes
// and discarded input pass through unlogged, so the expected lists hold just the steps whose order
// matters.
class LoggedPort final : public platform::SerialPort {
public:
    LoggedPort(std::unique_ptr<platform::SerialPort> inner, std::string name, StepLog& log)
        : inner_(std::move(inner)), name_(std::move(name)), log_(log) {
        log_.add("open " + name_);
    }
    // The entry is made before inner_ is destroyed, so "close" stands at the moment the owner lets
    // the port go.
    ~LoggedPort() override { log_.add("close " + name_); }
    void setTimeouts(const platform::PortTimeouts& t) override { inner_->setTimeouts(t); }
    void setQueueSizes(uint32_t in, uint32_t out) override { inner_->setQueueSizes(in, out); }
    void purge() override {
        log_.add("purge " + name_);
        inner_->purge();
    }
    void discardInput() override { inner_->discardInput(); }
    // Logs the length asked for, before the write, whether or not the inner port then takes all of
    // it.
    int write(const uint8_t* data, int length) override {
        log_.add("write " + name_ + " " + std::to_string(length));
        return inner_->write(data, length);
    }
    int read(uint8_t* buffer, int length) override { return inner_->read(buffer, length); }

private:
    std::unique_ptr<platform::SerialPort> inner_;
    std::string name_;
    // Held by reference: the log must outlive each port that writes to it.
    StepLog& log_;
};

// Candidates with identities on pseudo-terminals, listed in an order of the test's choosing.
class IdentityBus : public testing::RecordingBus {
public:
    IdentityBus() : testing::RecordingBus(30) {}
    platform::PortOpening openPort(const std::string& path) override {
        platform::PortOpening opening = testing::RecordingBus::openPort(path);
        if (opening.port)
            opening.port = std::make_unique<LoggedPort>(std::move(opening.port), nameOf(path), log);
        return opening;
    }
    void sleepMs(uint32_t ms) override {
        log.add("pause " + std::to_string(ms));
        testing::RecordingBus::sleepMs(ms);
    }
    // Lists `instrument` as an instrument interface named `name`.
    void list(const std::string& name, sim::PtyDriver& driver, const std::string& location,
              const std::string& serial) {
        DeviceInterface entry = listed(name, location, serial);
        entry.openPath = driver.devicePath();
        names_.push_back({driver.devicePath(), name});
        addExtra(entry);
    }
    StepLog log;

private:
    // Turns a pseudo-terminal path, which can differ from run to run, into the fixed name used in
    // the expected steps. A path that was not listed here is returned as it is.
    std::string nameOf(const std::string& path) const {
        for (const auto& [openPath, name] : names_)
            if (openPath == path) return name;
        return path;
    }
    std::vector<std::pair<std::string, std::string>> names_;
};

// The library's connection state is shared by all tests in the process, so it is reset on both
// sides of each one.
class DiscoveryIdentity : public ::testing::Test {
protected:
    void SetUp() override { testing::resetConnectionState(); }
    void TearDown() override { testing::resetConnectionState(); }
    IdentityBus bus;
};

// Listed 1-10 before 1-2 (as sysfs lists them), the impostor at 1-2 is tried first, rejected
// (the byte, the pause, then the purge, then the close), and the instrument at 1-10 is kept
// with its whole identity.
TEST_F(DiscoveryIdentity, TriesByLocationRejectsInOrderAndKeepsTheIdentity) {
    auto real = sim::makeInstrument();
    auto impostor = sim::makeInstrument(testing::impostorState());
    // The drivers refer to the instruments and are declared after them, so they are destroyed
    // first.
    sim::PtyDriver realDriver(*real), impostorDriver(*impostor);
    bus.list("real", realDriver, "1-10", "QX10");
    bus.list("impostor", impostorDriver, "1-2", "QX2");

    ASSERT_EQ(openInstrument(kAnyComNumber, 1), 1);
    // Taken while the accepted port is still open, which is why the list ends with its identify
    // request and has no "close real".
    const std::vector<std::string> steps = bus.log.steps();
    // The write of 5 bytes is the identify request, the write of 1 byte the rejection. The pause
    // lies before the purge so that the device can take that byte before the queues are emptied.
    const std::vector<std::string> expected = {
        "open impostor",  "write impostor 5", "write impostor 1", "pause 200",
        "purge impostor", "close impostor",   "open real",        "write real 5",
    };
    EXPECT_EQ(steps, expected);

    const InstrumentIdentity kept = state().identity.get();
    EXPECT_EQ(kept.interfacePath, "real");
    EXPECT_EQ(kept.port, realDriver.devicePath());
    EXPECT_EQ(kept.serialNumber, "QX10");
    EXPECT_EQ(kept.location, "1-10");
    // listed() gives the entry no COM number, and the identity shows that as -1.
    EXPECT_EQ(kept.comNumber, -1);
}

// Held to one instrument, the search neither opens nor sends anything to another, present
// before it.
TEST_F(DiscoveryIdentity, SameInstrumentFilterOpensNoOtherInstrument) {
    auto first = sim::makeInstrument();
    auto second = sim::makeInstrument();
    sim::PtyDriver firstDriver(*first), secondDriver(*second);
    bus.list("first", firstDriver, "1-1", "");
    bus.list("second", secondDriver, "1-2", "");
    InstrumentIdentity held;
    // Location is the one field set, so it decides the match; neither instrument has a serial
    // number.
    held.location = "1-2";

    ASSERT_EQ(openInstrument(state(), sameInstrumentFilter(held), 1, nullptr), 1);
    EXPECT_EQ(state().identity.get().interfacePath, "second");
    // Two separate proofs: the instrument received no frame, and below, no step was logged for its
    // port, not even an open.
    EXPECT_TRUE(first->frameLog().empty());
    for (const std::string& step : bus.log.steps())
        EXPECT_EQ(step.find("first"), std::string::npos) << step;

    // No listed instrument is at 1-3, so both passes fail, and the port to "second" left open by
    // the first search is closed on the way.
    held.location = "1-3";
    EXPECT_EQ(openInstrument(state(), sameInstrumentFilter(held), 2, nullptr), 0);
    EXPECT_TRUE(first->frameLog().empty());
    EXPECT_TRUE(state().identity.get().empty()) << "a pass that closes the port forgets it";
}

}  // namespace
}  // namespace quno
