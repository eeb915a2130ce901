// portWrite / portRead over the real Linux serial port against the simulator on a pty.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "link/frames.h"
#include "link/transfer.h"
#include "support/simulated_port.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

TEST(Transfer, WithoutAPortBothAnswerMinusOneAndTouchNothing) {
    state().port.close();
    uint8_t buffer[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(portWrite(buffer, 8), -1);
    EXPECT_EQ(portRead(buffer, 8), -1);
    for (uint8_t byte : buffer) EXPECT_EQ(byte, 7);
}

TEST(Transfer, ReadReturnsAsSoonAsTheCountHasArrivedEvenWithALongTimeout) {
    testing::SimulatedPort sim;
    ASSERT_TRUE(sim.open());
    state().port.acquire()->setTimeouts({2000, 200});

    const auto request = frames::identifyRequest();
    ASSERT_EQ(portWrite(request.data(), 5), 5);
    uint8_t answer[64];
    const auto start = Clock::now();
    EXPECT_EQ(portRead(answer, 64), 64);
    EXPECT_LT(elapsedMs(start), 500);
}

TEST(Transfer, SilentDeviceGivesShortCountAfterTheReadTimeout) {
    testing::SimulatedPort sim;
    sim.instrument().addFault({sim::AnswerFault::Kind::Short, "identify", 10});
    ASSERT_TRUE(sim.open());

    const auto request = frames::identifyRequest();
    ASSERT_EQ(portWrite(request.data(), 5), 5);
    uint8_t answer[64] = {};
    const auto start = Clock::now();
    EXPECT_EQ(portRead(answer, 64), 10);
    const long long waited = elapsedMs(start);
    EXPECT_GE(waited, 100);  // the whole 100 ms read time-out, never less
    EXPECT_LT(waited, 400);
    EXPECT_EQ(answer[10], 0);  // untouched beyond the count
}

TEST(Transfer, ReadAfterTheDeviceVanishedEndsEarlyWithoutSpinning) {
    testing::SimulatedPort sim;
    ASSERT_TRUE(sim.open());
    state().port.acquire()->setTimeouts({2000, 200});
    sim.driver().hangUp();

    uint8_t answer[64];
    const auto start = Clock::now();
    EXPECT_EQ(portRead(answer, 64), 0);
    EXPECT_LT(elapsedMs(start), 1000);
    EXPECT_EQ(portWrite(answer, 5), 0);
}

TEST(SerialPort, IsRawAndClaimedExclusively) {
    testing::SimulatedPort sim;
    ASSERT_TRUE(sim.open());

    // The line settings as another opener of the same pty sees them.
    const int fd = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_cflag & HUPCL, 0u);
    ::close(fd);

    EXPECT_EQ(platform::current().openSerialPort(sim.path()), nullptr)
        << "a second opener must be kept out while the library holds the port";
}

TEST(SerialPort, BytesPassUnchanged) {
    testing::SimulatedPort sim;
    sim::Bytes every(256);
    for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    sim.instrument().withState([&](sim::InstrumentState& s) { s.rawReply = every; });
    ASSERT_TRUE(sim.open());

    // A raw command (no frame kind claims 0xE0...) answered with every byte value, among them
    // CR, LF, XON, XOFF and the signal characters.
    const uint8_t command[] = {0xE0, 0x0D, 0x0A, 0x11, 0x13, 0x03};
    ASSERT_EQ(portWrite(command, sizeof command), static_cast<int>(sizeof command));
    uint8_t reply[256] = {};
    ASSERT_EQ(portRead(reply, 256), 256);
    EXPECT_TRUE(std::equal(every.begin(), every.end(), reply));
    const auto raw = sim.instrument().framesOfKind("raw");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].bytes, sim::Bytes(command, command + sizeof command));
}

// With an interval time-out a read ends once bytes have come and the line has then been quiet
// for the interval; before the first byte only the total time-out ends it.
TEST(SerialPort, ReadIntervalEndsAReadOnceTheLineIsQuietAfterItsFirstBytes) {
    testing::SimulatedPort sim;
    sim.instrument().withState([](sim::InstrumentState& s) { s.readout.replyLength = 27; });
    ASSERT_TRUE(sim.open());
    const PortSlot::PortRef port = state().port.acquire();
    ASSERT_NE(port, nullptr);

    port->setTimeouts({5000, 200, 4});
    const uint8_t request = frames::kReadoutRequest;
    ASSERT_EQ(port->write(&request, 1), 1);
    uint8_t reply[64] = {};
    auto start = Clock::now();
    EXPECT_EQ(port->read(reply, 64), 27);
    EXPECT_LT(elapsedMs(start), 2500) << "ended by the interval, not the 5000 ms total";
    EXPECT_EQ(reply[0], frames::kReadoutRequest);

    port->setTimeouts({150, 200, 4});
    start = Clock::now();
    EXPECT_EQ(port->read(reply, 64), 0);
    EXPECT_GE(elapsedMs(start), 150) << "no byte came: the interval does not apply";
}

}  // namespace
}  // namespace quno
