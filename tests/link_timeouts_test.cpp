// The bounds the link keeps: the drain after a failed answer ends within its cap however long
// the line keeps sending (and only where the link drains), a 27-byte readout ends once the
// line is quiet, and a write the device does not take ends at the write time-out set at open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/library_state.h"
#include "link/exchange.h"
#include "link/port_timeouts.h"
#include "link/resync.h"
#include "quno_sdk.h"
#include "support/recording_port.h"
#include "support/simulated_port.h"

namespace quno {
namespace {

using Clock = std::chrono::steady_clock;

// A line that answers the request with `first` (nothing at all when empty) and then never
// stops sending: each later read brings a full buffer after 5 ms. `stop` ends that, for a test
// that gives up waiting.
class ChatteringPort final : public platform::SerialPort {
public:
    explicit ChatteringPort(std::vector<uint8_t> first = {}) : first_(std::move(first)) {}
    void setTimeouts(const platform::PortTimeouts&) override {}
    void setQueueSizes(uint32_t, uint32_t) override {}
    void purge() override {}
    void discardInput() override {}
    int write(const uint8_t*, int length) override {
        writes_.fetch_add(1);
        return length;
    }
    int read(uint8_t* buffer, int length) override {
        if (reads_.fetch_add(1) == 0) {
            const int n = std::min(length, static_cast<int>(first_.size()));
            std::copy(first_.begin(), first_.begin() + n, buffer);
            return n;
        }
        if (stop_.load()) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::fill(buffer, buffer + length, uint8_t{0xEE});
        return length;
    }

    int reads() const { return reads_.load(); }
    int writes() const { return writes_.load(); }
    void stop() { stop_.store(true); }

private:
    const std::vector<uint8_t> first_;
    std::atomic<int> reads_{0};
    std::atomic<int> writes_{0};
    std::atomic<bool> stop_{false};
};

// One exchange of a 1-byte request for a 64-byte answer over `port`, given up (the port
// stopped) should it not end within 20 s.
struct TimedExchange {
    bool ended;
    ExchangeResult result;
    Clock::duration elapsed;
};
TimedExchange exchangeOver(ChatteringPort& port) {
    const uint8_t request[] = {0x14};
    uint8_t answer[64];
    const auto start = Clock::now();
    std::future<ExchangeResult> done = std::async(std::launch::async, [&] {
        return exchange(Link{port, &state()}, request, 1, wholeAnswer(answer, 64), kNormalAnswerMs);
    });
    const bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) port.stop();
    const ExchangeResult result = done.get();
    return {ended, result, Clock::now() - start};
}

enum class Where { SearchCandidate, OpenPortDuringABurn, OpenPort };

struct DrainCase {
    const char* name;
    Where where;
};

void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }

class DrainAfterAFailedAnswer : public ::testing::TestWithParam<DrainCase> {};

// Where the link drains (a search's candidate, the boot loader during a burn), it reads on
// for at most five answer times while bytes keep coming; on the open port outside a burn it
// does not drain at all: the next exchange gets the link back in step instead.
TEST_P(DrainAfterAFailedAnswer, EndsAtItsCapWhileTheLineKeepsSending) {
    const DrainCase& c = GetParam();
    auto port = std::make_shared<ChatteringPort>();
    if (c.where != Where::SearchCandidate) state().port.install(port);
    if (c.where == Where::OpenPortDuringABurn) state().burnGate.begin();
    const TimedExchange run = exchangeOver(*port);
    if (c.where == Where::OpenPortDuringABurn) state().burnGate.end();
    state().port.close();

    ASSERT_TRUE(run.ended) << "the drain never ended";
    EXPECT_EQ(run.result.status, ExchangeStatus::NotAnswered);
    if (c.where == Where::OpenPort) {
        EXPECT_EQ(port->reads(), 1) << "no drain";
        return;
    }
    // Five answer times of 100 ms, in reads of at least 5 ms each.
    EXPECT_GE(run.elapsed, std::chrono::milliseconds(500));
    EXPECT_LE(port->reads(), 1 + 500 / 5 + 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, DrainAfterAFailedAnswer,
                         ::testing::Values(DrainCase{"SearchCandidate", Where::SearchCandidate},
                                           DrainCase{"OpenPortDuringABurn",
                                                     Where::OpenPortDuringABurn},
                                           DrainCase{"OpenPort", Where::OpenPort}),
                         [](const auto& info) { return std::string(info.param.name); });

// After the held block, a resync waits for the line to go quiet; a line that keeps sending ends
// that wait at its cap of five answer times, and the link stays out of step: nothing was
// sent, and the next exchange tries again.
TEST(ResyncQuietWait, EndsAtItsCapWhileTheLineKeepsSendingAndTheLinkStaysOutOfStep) {
    DeviceInfoBlock held;
    for (std::size_t i = 0; i < held.bytes.size(); ++i) held.bytes[i] = static_cast<uint8_t>(i + 1);
    state().deviceInfoBlock.set(held);
    auto port = std::make_shared<ChatteringPort>(
        std::vector<uint8_t>(held.bytes.begin(), held.bytes.end()));
    state().port.install(port);
    (void)putOutOfStep(Link{*port, &state()}, 0, 64, kNormalAnswerMs);

    const TimedExchange run = exchangeOver(*port);
    const std::optional<LinkStep> step = state().port.linkStep(*port);
    state().port.close();

    ASSERT_TRUE(run.ended) << "the quiet wait never ended";
    EXPECT_EQ(run.result.status, ExchangeStatus::OutOfStep);
    EXPECT_EQ(port->writes(), 1) << "the identify request alone";
    ASSERT_TRUE(step.has_value());
    EXPECT_TRUE(step->outOfStep);
    EXPECT_GE(run.elapsed, std::chrono::milliseconds(500));
}

// The readout's reads end once the line has been quiet for a few milliseconds after the
// reply's first bytes: a 27-byte reply does not wait out the 100 ms answer time. The fastest
// of five is taken, so a busy machine does not count against it.
TEST(ReadoutQuietInterval, A27ByteReplyReturnsWellUnderTheAnswerTime) {
    testing::SimulatedPort sim;
    sim.instrument().withState([](sim::InstrumentState& s) { s.readout.replyLength = 27; });
    ASSERT_TRUE(sim.open());
    auto fastest = Clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        ASSERT_EQ(QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  QUNO_RESULT_OK);
        fastest = std::min(fastest, Clock::now() - start);
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(40));
}

// A port as discovery opens it has the 200 ms write time-out: a write that the device does not
// take (nobody reads the other end, its queue is full) ends short at that time-out, and no
// sooner.
TEST(WriteTimeoutAtOpen, AWriteTheDeviceDoesNotTakeEndsAtTwoHundredMilliseconds) {
    testing::SimulatedPort sim;
    sim.driver().stop();  // the instrument's side reads nothing from now on
    std::unique_ptr<platform::SerialPort> opened = platform::current().openSerialPort(sim.path());
    ASSERT_NE(opened, nullptr);
    testing::RecordingPort port(std::move(opened));
    prepareOpenedPort(port);
    EXPECT_EQ(port.writeTimeoutNow(), 200u);

    const std::vector<uint8_t> bytes(1 << 20, 0x55);
    const auto start = Clock::now();
    const int taken = port.write(bytes.data(), static_cast<int>(bytes.size()));
    const auto elapsed = Clock::now() - start;
    EXPECT_LT(taken, static_cast<int>(bytes.size()));
    EXPECT_GE(elapsed, std::chrono::milliseconds(195)) << "it ended at the time-out";
}

}  // namespace
}  // namespace quno
