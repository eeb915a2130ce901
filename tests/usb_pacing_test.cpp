// The simulated instrument paced as a full-speed USB device: its answers leave on 1 ms frame
// boundaries, one packet of at most 64 bytes a frame, and a request is answered in a frame
// after its own. First the schedule on a clock the test sets, then both lines that serve the
// instrument (the pseudo-terminal and the in-process line) sending by it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim/in_process_line.h"
#include "sim/instrument.h"
#include "sim/pty_driver.h"
#include "sim/simulated_bus.h"
#include "support/eventually.h"

namespace quno {
namespace {

using sim::Clock;
using sim::UsbPacing;

// The frame a moment lies in, counted from the clock's epoch.
long long frameOf(Clock::time_point t) { return t.time_since_epoch() / UsbPacing::kFrame; }

// A moment `micros` into frame `frame`.
Clock::time_point momentIn(long long frame, long long micros) {
    return Clock::time_point(std::chrono::microseconds(frame * 1000 + micros));
}

sim::Answer answerOf(std::size_t length, std::size_t frameIndex) {
    sim::Answer answer;
    for (std::size_t i = 0; i < length; ++i) answer.bytes.push_back(static_cast<uint8_t>(i * 7));
    answer.frameIndex = frameIndex;
    return answer;
}

struct PacketCase {
    const char* what;
    // Each answer's length and when it is ready, in microseconds from the start of frame 100.
    std::vector<std::pair<std::size_t, long long>> answers;
    // Each packet's size and the frame it leaves at the start of, from frame 100.
    std::vector<std::pair<std::size_t, long long>> packets;
};

TEST(UsbPacing, AnswersLeaveOnFrameBoundariesInPacketsOfAFrameEach) {
    const PacketCase cases[] = {
        {"ready in a frame: at its end", {{40, 400}}, {{40, 1}}},
        {"ready on a boundary: at the next one", {{40, 0}}, {{40, 1}}},
        {"64 bytes are one packet", {{64, 999}}, {{64, 1}}},
        {"65 bytes are two, a frame apart", {{65, 400}}, {{64, 1}, {1, 2}}},
        {"130 bytes are three", {{130, 400}}, {{64, 1}, {64, 2}, {2, 3}}},
        {"two answers ready in one frame take a frame each",
         {{10, 100}, {10, 900}},
         {{10, 1}, {10, 2}}},
        {"an answer waits for the last packet of the one before",
         {{100, 100}, {5, 200}},
         {{64, 1}, {36, 2}, {5, 3}}},
        {"an answer ready after the wire went idle leaves at its own boundary",
         {{10, 100}, {10, 5300}},
         {{10, 1}, {10, 6}}},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.what);
        UsbPacing pacing;
        std::vector<std::pair<std::size_t, long long>> packets;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            const sim::Answer answer = answerOf(c.answers[i].first, i);
            const std::vector<sim::TimedAnswer> sent =
                pacing.packets(momentIn(100, c.answers[i].second), answer);
            ASSERT_FALSE(sent.empty());
            sim::Bytes whole;
            for (std::size_t p = 0; p < sent.size(); ++p) {
                const sim::TimedAnswer& packet = sent[p];
                EXPECT_EQ(packet.due.time_since_epoch() % UsbPacing::kFrame,
                          Clock::duration::zero())
                    << "off a frame boundary";
                EXPECT_EQ(packet.answer.frameIndex, p + 1 == sent.size() ? i : SIZE_MAX)
                    << "only the last packet ends the answer";
                whole.insert(whole.end(), packet.answer.bytes.begin(), packet.answer.bytes.end());
                packets.emplace_back(packet.answer.bytes.size(), frameOf(packet.due) - 100);
            }
            EXPECT_EQ(whole, answer.bytes);
        }
        EXPECT_EQ(packets, c.packets);
    }
}

// A host that sends each request the moment the answer before it is in, on the instrument's
// clock: one exchange a frame, never more, so N exchanges span N frames, whenever in its frame
// the first request came.
TEST(UsbPacing, AHostWaitingForEachAnswerMakesOneExchangeAFrame) {
    for (const int exchanges : {1, 5, 32}) {
        for (const long long into : {0LL, 1LL, 999LL}) {
            SCOPED_TRACE(std::to_string(exchanges) + " exchanges from " + std::to_string(into) +
                         " us into a frame");
            sim::AnswerTiming timing;
            std::vector<sim::TimedAnswer> queue;
            const Clock::time_point start = momentIn(100, into);
            Clock::time_point request = start;
            for (int i = 0; i < exchanges; ++i) {
                queue.clear();
                timing.schedule(queue, request, answerOf(40, static_cast<std::size_t>(i)),
                                std::chrono::microseconds(0), true);
                ASSERT_EQ(queue.size(), 1u);
                EXPECT_GT(queue.back().due, request);
                request = queue.back().due;
            }
            EXPECT_EQ(frameOf(request) - frameOf(start), exchanges);
        }
    }
}

// Without pacing an answer goes out whole, at its due time; a late answer is due that late
// under pacing too, and its packets follow in the frames after.
TEST(UsbPacing, TheTimingPacesOnlyWhenAskedAndKeepsAnAnswersDelay) {
    const Clock::time_point arrival = momentIn(100, 300);
    sim::Answer late = answerOf(100, 7);
    late.delay = std::chrono::microseconds(2500);

    std::vector<sim::TimedAnswer> queue;
    sim::AnswerTiming unpaced;
    unpaced.schedule(queue, arrival, late, std::chrono::microseconds(0), false);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].due, arrival + late.delay);
    EXPECT_EQ(queue[0].answer.bytes, late.bytes);
    EXPECT_EQ(queue[0].answer.frameIndex, 7u);

    queue.clear();
    sim::AnswerTiming paced;
    paced.schedule(queue, arrival, late, std::chrono::microseconds(0), true);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].due, momentIn(103, 0)) << "the boundary after 2.8 ms into frame 100";
    EXPECT_EQ(queue[1].due, momentIn(104, 0));
}

// ---- The lines ---------------------------------------------------------------------------

const uint8_t kIdentify[] = {0x12, 0x55, 0xAA, 0x00, 0x00};
constexpr std::size_t kInfoBlockBytes = 64;
// No frame kind claims it: a raw command, once the line has been quiet a moment.
const uint8_t kRawCommand[] = {0xE0, 0xE1, 0xE2, 0xE3};

enum class LineKind { Pty, InProcess };

std::string lineName(const ::testing::TestParamInfo<LineKind>& info) {
    return info.param == LineKind::Pty ? "Pty" : "InProcessLine";
}

// A paced instrument on the line under test, and the host's end of it.
class PacedLine : public ::testing::TestWithParam<LineKind> {
protected:
    void SetUp() override {
        instrument->setUsbPacing(true);
        if (GetParam() == LineKind::Pty) {
            pty = std::make_unique<sim::PtyDriver>(*instrument);
            host = platform::NativePlatform().openSerialPort(pty->devicePath());
        } else {
            line = std::make_unique<sim::InProcessLine>(*instrument, "\\\\.\\SIMLINE1.1");
            host = line->open();
        }
        ASSERT_TRUE(host);
        host->setTimeouts({5000, 1000, 0});
    }
    void TearDown() override { host.reset(); }

    // Writes `request` and reads `answerBytes` back; false when they did not come whole.
    bool exchange(const uint8_t* request, int requestBytes, std::size_t answerBytes) {
        if (host->write(request, requestBytes) != requestBytes) return false;
        std::vector<uint8_t> answer(answerBytes);
        std::size_t got = 0;
        while (got < answerBytes) {
            const int n = host->read(answer.data() + got, static_cast<int>(answerBytes - got));
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::unique_ptr<sim::Instrument> instrument = sim::makeInstrument();
    std::unique_ptr<sim::PtyDriver> pty;
    std::unique_ptr<sim::InProcessLine> line;
    std::unique_ptr<platform::SerialPort> host;
};

// However fast or slow the machine, a paced answer never leaves in the frame its request
// came in, and the next request comes after it: the frames only ever move on.
TEST_P(PacedLine, NExchangesTakeAtLeastNFrames) {
    constexpr int kExchanges = 40;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kExchanges; ++i)
        ASSERT_TRUE(exchange(kIdentify, sizeof kIdentify, kInfoBlockBytes)) << "exchange " << i;
    const Clock::time_point end = Clock::now();
    EXPECT_GE(frameOf(end) - frameOf(start), kExchanges);

    const std::vector<sim::ReceivedFrame> log = instrument->frameLog();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kExchanges));
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i));
        ASSERT_TRUE(log[i].answerSent.has_value());
        EXPECT_GT(frameOf(*log[i].answerSent), frameOf(log[i].arrival));
        if (i > 0) {
            EXPECT_GT(frameOf(*log[i].answerSent), frameOf(*log[i - 1].answerSent));
        }
    }
}

// An answer of more than 64 bytes leaves a packet a frame: its last byte at least as many
// frames after its request as it has packets.
TEST_P(PacedLine, ALongAnswerTakesAFrameForEachPacket) {
    constexpr std::size_t kReplyBytes = 150;  // three packets
    instrument->withState([](sim::InstrumentState& s) { s.rawReply.assign(kReplyBytes, 0x3C); });
    ASSERT_TRUE(exchange(kRawCommand, sizeof kRawCommand, kReplyBytes));
    ASSERT_TRUE(testing::eventually([&] {
        const std::vector<sim::ReceivedFrame> raw = instrument->framesOfKind("raw");
        return !raw.empty() && raw.back().answerSent.has_value();
    }));
    const sim::ReceivedFrame frame = instrument->framesOfKind("raw").back();
    EXPECT_GE(frameOf(*frame.answerSent) - frameOf(frame.arrival), 3);
}

// The bus's knob paces the instruments plugged before it was turned and those plugged after,
// until it is turned off.
TEST(UsbPacing, TheBusPacesEveryInstrumentOnIt) {
    sim::SimulatedBus bus;
    const int before = bus.plug(sim::makeInstrument());
    bus.setUsbPacing(true);
    const int after = bus.plug(sim::makeInstrument());
    EXPECT_TRUE(bus.instrument(before).usbPacing());
    EXPECT_TRUE(bus.instrument(after).usbPacing());
    bus.setUsbPacing(false);
    EXPECT_FALSE(bus.instrument(before).usbPacing());
    EXPECT_FALSE(bus.instrument(after).usbPacing());
    EXPECT_FALSE(bus.instrument(bus.plug(sim::makeInstrument())).usbPacing());
}

INSTANTIATE_TEST_SUITE_P(BothLines, PacedLine,
                         ::testing::Values(LineKind::Pty, LineKind::InProcess), lineName);

}  // namespace
}  // namespace quno
