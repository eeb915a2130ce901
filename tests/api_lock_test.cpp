// ApiLock: two host threads in lock-holding exports never interleave their frames, and the
// lock is released on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/simulated_port.h"

namespace quno {
namespace {

TEST(ApiLock, SecondExportsFirstFrameArrivesOnlyAfterTheFirstsLastAnswer) {
    testing::SimulatedPort sim;
    sim.instrument().withState([](sim::InstrumentState& s) { s.readout.replyLength = 64; });
    ASSERT_TRUE(sim.open());

    constexpr int kRounds = 20;
    std::atomic<int> ready{0};
    auto flashReads = [&] {
        uint8_t buffer[256];
        ready++;
        while (ready < 2) {
        }
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(QUNOSPIFlashRead(buffer, sizeof buffer, nullptr));
    };
    auto mixed = [&] {
        uint8_t buffer[96];
        ready++;
        while (ready < 2) {
        }
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_TRUE(QUNOMemMapReadEx(1, buffer, sizeof buffer, nullptr));
            EXPECT_EQ(QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                      QUNO_RESULT_OK);
        }
    };
    std::thread a(flashReads), b(mixed);
    a.join();
    b.join();

    // The host has the last answer before the instrument notes that it went out.
    ASSERT_TRUE(testing::eventually([&] {
        const std::vector<sim::ReceivedFrame> frames = sim.instrument().frameLog();
        return !frames.empty() && frames.back().answerSent.has_value();
    }));
    // Cut the log into runs of one export each: flash reads come 8 to an export, memory-map
    // reads 3, readouts 1. Within the log, a run must be whole before the next one starts,
    // and its first frame must arrive after the previous run's last answer went out.
    const std::vector<sim::ReceivedFrame> log = sim.instrument().frameLog();
    auto exportOf = [](const sim::ReceivedFrame& f) {
        if (f.kind == "readout") return 'V';
        return static_cast<char>(f.bytes[1]);  // 'Q' or 'L'
    };
    const std::map<char, std::size_t> framesPerExport = {{'Q', 8}, {'L', 3}, {'V', 1}};
    std::size_t i = 0, runs = 0;
    std::optional<sim::Clock::time_point> previousEnd;
    while (i < log.size()) {
        const char who = exportOf(log[i]);
        const std::size_t n = framesPerExport.at(who);
        ASSERT_LE(i + n, log.size());
        for (std::size_t k = i; k < i + n; ++k) ASSERT_EQ(exportOf(log[k]), who) << "frame " << k;
        if (previousEnd) {
            EXPECT_GE(log[i].arrival, *previousEnd) << "frame " << i;
        }
        ASSERT_TRUE(log[i + n - 1].answerSent.has_value());
        previousEnd = log[i + n - 1].answerSent;
        i += n;
        ++runs;
    }
    EXPECT_EQ(runs, static_cast<std::size_t>(kRounds * 3));
}

void throwingCallback(uint32_t, uint32_t) { throw std::runtime_error("host callback failed"); }

TEST(ApiLock, AFailureThrownInsideAnExportGivesFalseAndReleasesTheLock) {
    testing::SimulatedPort sim;
    ASSERT_TRUE(sim.open());
    uint8_t buffer[64];
    EXPECT_FALSE(QUNOSPIFlashRead(buffer, 64, &throwingCallback));
    // Another thread gets the lock at once.
    std::thread other([&] { EXPECT_TRUE(QUNOSPIFlashRead(buffer, 64, nullptr)); });
    other.join();
}

}  // namespace
}  // namespace quno
