// The link's own events in the trace: the link going out of step after a failed exchange, and
// each resync with what it discarded and how long it took; and the trace reader's account of
// them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/block_protocol.h"
#include "support/simulated_port.h"
#include "trace/reading/trace_events.h"
#include "trace/trace.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

using FaultKind = sim::AnswerFault::Kind;

class TraceLinkEvents : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quno-trace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "trace.jsonl").string();
        ASSERT_TRUE(trace::start(path_));
    }
    void TearDown() override {
        trace::stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The link events of the trace written so far, which ends here.
    std::vector<trace::TraceEvent> linkEvents() {
        trace::stop();
        std::vector<trace::TraceEvent> events;
        for (const trace::TraceEvent& event : trace::readTraceFile(path_))
            if (event.isLinkEvent()) events.push_back(event);
        return events;
    }

    std::filesystem::path dir_;
    std::string path_;
};

// The block answer comes 250 ms late, while the retry's resync reads on: it is what the resync
// discards before the information block; then the line is quiet for 100 ms.
TEST_F(TraceLinkEvents, AFailureAndTheResyncThatFollows) {
    uint8_t data[32];
    {
        testing::SimulatedPort sim;
        sim::AnswerFault late{FaultKind::Late, "block"};
        late.delay = std::chrono::milliseconds(250);
        late.remaining = 1;
        sim.instrument().addFault(late);
        ASSERT_TRUE(sim.open());
        EXPECT_EQ(readBlocks(0x40, data, 32, frames::kSerialFlash, {}), 0);
        EXPECT_EQ(readBlocks(0x40, data, 32, frames::kSerialFlash, {}), 1);
    }
    const std::vector<trace::TraceEvent> events = linkEvents();
    ASSERT_EQ(events.size(), 2u);
    const trace::TraceEvent& outOfStep = events[0];
    EXPECT_EQ(outOfStep.event, "out_of_step");
    EXPECT_EQ(outOfStep.received, 0);
    EXPECT_EQ(outOfStep.expected, 64);
    EXPECT_EQ(trace::describeLinkEvent(outOfStep), "out of step: 0 of 64 answer bytes came");

    const trace::TraceEvent& resync = events[1];
    EXPECT_EQ(resync.event, "resync");
    EXPECT_EQ(resync.port, outOfStep.port);
    EXPECT_EQ(resync.outcome, "in_step");
    EXPECT_EQ(resync.discarded, 64u) << "the late block answer";
    ASSERT_EQ(resync.bytes.size(), 64u);
    EXPECT_EQ(trace::Bytes(resync.bytes.begin(), resync.bytes.begin() + 8),
              (trace::Bytes{0x12, 'Q', 'F', 'R', 31, 0x00, 0x00, 0x40}));
    EXPECT_EQ(resync.drained, 0u);
    EXPECT_GE(resync.durationMicros, 100000u) << "the quiet wait";
    EXPECT_NE(trace::describeLinkEvent(resync).find("resync in_step after "), std::string::npos);
    EXPECT_NE(trace::describeLinkEvent(resync).find(
                  ": 64 bytes discarded before the information block, 0 drained after it"),
              std::string::npos);
}

// A resync whose identify answer does not come gives up, and says so; the link stays out of
// step, so the next call resyncs again.
TEST_F(TraceLinkEvents, AResyncThatGivesUp) {
    uint8_t data[32];
    {
        testing::SimulatedPort sim;
        sim.instrument().addFault({FaultKind::Silent, "block", 0, {}, 1, 0});
        sim.instrument().addFault({FaultKind::Silent, "identify", 0, {}, 1, 0});
        ASSERT_TRUE(sim.open());
        EXPECT_EQ(readBlocks(0, data, 32, frames::kSerialFlash, {}), 0);
        EXPECT_EQ(readBlocks(0, data, 32, frames::kSerialFlash, {}), 0);
        EXPECT_EQ(readBlocks(0, data, 32, frames::kSerialFlash, {}), 1);
    }
    const std::vector<trace::TraceEvent> events = linkEvents();
    std::vector<std::string> seen;
    for (const trace::TraceEvent& event : events) seen.push_back(event.event + " " + event.outcome);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"out_of_step ", "resync no_answer", "resync in_step"}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].discarded, 0u);
    EXPECT_EQ(trace::describeLinkEvent(events[1]).rfind("resync no_answer after ", 0), 0u);
}

TEST(TraceLinkEventLines, AreReadBackWithTheirFields) {
    const trace::TraceEvent resync = trace::parseTraceLine(
        R"({"n":7,"t_us":100,"thread":1,"in":"QUNOReadValue","event":"resync","port":2,)"
        R"("outcome":"not_quiet","dur_us":512000,"discarded":27,"drained":900,"hex":"1401"})");
    EXPECT_TRUE(resync.isLinkEvent());
    EXPECT_FALSE(resync.isTransfer());
    EXPECT_EQ(resync.outcome, "not_quiet");
    EXPECT_EQ(resync.durationMicros, 512000u);
    EXPECT_EQ(resync.discarded, 27u);
    EXPECT_EQ(resync.drained, 900u);
    EXPECT_EQ(resync.bytes, (trace::Bytes{0x14, 0x01}));
    EXPECT_EQ(trace::describeLinkEvent(resync),
              "resync not_quiet after 512 ms: 27 bytes discarded before the information block, "
              "900 drained after it");

    const trace::TraceEvent notSent = trace::parseTraceLine(
        R"({"n":8,"t_us":200,"thread":1,"event":"out_of_step","port":2,"received":0,)"
        R"("expected":-1})");
    EXPECT_EQ(notSent.expected, -1);
    EXPECT_EQ(trace::describeLinkEvent(notSent), "out of step: the request did not go out whole");
    EXPECT_EQ(trace::describeLinkEvent(trace::parseTraceLine(R"({"n":9,"event":"purge"})")), "");
}

}  // namespace
}  // namespace quno
