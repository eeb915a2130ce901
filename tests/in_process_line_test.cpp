// The simulated instrument's in-process line (the simulated bus's line on Windows): exchanges
// through its host end, exclusive opening, and hang-ups by request, by the instrument
// dropping off, and by the line going away under an open port.
#include "sim/in_process_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "core/library_state.h"
#include "link/identify.h"
#include "support/eventually.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

const uint8_t kIdentify[] = {0x12, 0x55, 0xAA, 0x00, 0x00};

// Long enough that a read which is not woken by a hang-up hangs the test, not passes it.
constexpr platform::PortTimeouts kPatientReads{600000, 200};

class InProcessLineTest : public ::testing::Test {
protected:
    void TearDown() override { state().port.close(); }

    std::unique_ptr<sim::Instrument> instrument = sim::makeInstrument();
    std::atomic<int> hangUps{0};
    sim::InProcessLine line{*instrument, "\\\\.\\SIMLINE1.1", [this] { ++hangUps; }};
};

TEST_F(InProcessLineTest, HostEndExchangesWithTheEngineAndIsExclusive) {
    EXPECT_EQ(line.devicePath(), "\\\\.\\SIMLINE1.1");
    std::shared_ptr<platform::SerialPort> port = line.open();
    ASSERT_TRUE(port);
    EXPECT_EQ(line.open(), nullptr) << "a second host end while one is open";
    state().port.install(port);
    EXPECT_EQ(identifyInstrument(), 1);
    EXPECT_EQ(identifyInstrument(), 1);
    EXPECT_EQ(instrument->framesOfKind("identify").size(), 2u);

    // A short read gives what came and returns at its time-out; nothing is left over.
    port->setTimeouts({20, 200});
    ASSERT_EQ(port->write(kIdentify, sizeof kIdentify), 5);
    uint8_t reply[80] = {};
    EXPECT_EQ(port->read(reply, sizeof reply), 64);
    EXPECT_EQ(port->read(reply, 1), 0);

    // With an interval time-out the read ends once the answer is in and the line is quiet,
    // long before its total time-out.
    port->setTimeouts({60000, 200, 20});
    ASSERT_EQ(port->write(kIdentify, sizeof kIdentify), 5);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(reply, sizeof reply), 64);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    state().port.close();
    port.reset();
    port = line.open();
    ASSERT_TRUE(port) << "the line does not open again once the host end is closed";
    state().port.install(port);
    EXPECT_EQ(identifyInstrument(), 1);
    EXPECT_EQ(hangUps.load(), 0);
}

TEST_F(InProcessLineTest, HangUpWakesAWaitingReadAndEndsTheLine) {
    std::unique_ptr<platform::SerialPort> port = line.open();
    ASSERT_TRUE(port);
    port->setTimeouts(kPatientReads);
    std::promise<void> reading;
    auto read = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        reading.set_value();
        return port->read(&byte, 1);
    });
    reading.get_future().wait();
    line.hangUp();
    EXPECT_EQ(read.get(), 0);
    // The listener runs on the serving thread once the line is down.
    ASSERT_TRUE(testing::eventually([&] { return hangUps.load() == 1; }));

    EXPECT_EQ(port->write(kIdentify, sizeof kIdentify), 0);
    uint8_t reply[64];
    EXPECT_EQ(port->read(reply, sizeof reply), 0);
    EXPECT_EQ(line.open(), nullptr);
    line.hangUp();
    EXPECT_EQ(hangUps.load(), 1) << "a second hang-up reported again";
}

TEST_F(InProcessLineTest, InstrumentDroppingOffHangsTheLineUp) {
    instrument->dropOffAfterFrames(0);
    std::unique_ptr<platform::SerialPort> port = line.open();
    ASSERT_TRUE(port);
    port->setTimeouts(kPatientReads);
    ASSERT_EQ(port->write(kIdentify, sizeof kIdentify), 5);
    uint8_t reply[64];
    EXPECT_EQ(port->read(reply, sizeof reply), 0);
    EXPECT_TRUE(testing::eventually([&] { return hangUps.load() == 1; }));
    EXPECT_EQ(line.open(), nullptr);
}

TEST(InProcessLineLifetime, PortOutlivesItsLine) {
    std::unique_ptr<sim::Instrument> instrument = sim::makeInstrument();
    std::unique_ptr<platform::SerialPort> port;
    {
        sim::InProcessLine line(*instrument, "line");
        port = line.open();
        ASSERT_TRUE(port);
        port->setTimeouts(kPatientReads);
        ASSERT_EQ(port->write(kIdentify, sizeof kIdentify), 5);
    }
    uint8_t reply[64];
    EXPECT_EQ(port->read(reply, sizeof reply), 0);
    EXPECT_EQ(port->write(kIdentify, sizeof kIdentify), 0);
}

}  // namespace
}  // namespace quno
