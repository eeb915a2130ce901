// Sessions recorded with the trace and played back by the replaying instrument: the library
// gets the same results from the replay as from the instrument it was recorded with, a
// library that sends something else is stopped at the event where it differs, and a
// recorded failure comes back as the same failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/frames.h"
#include "quno_sdk.h"
#include "sim/replay.h"
#include "support/burn_recorder.h"
#include "support/eventually.h"
#include "support/firmware_files.h"
#include "support/recording_bus.h"
#include "trace/reading/trace_events.h"
#include "trace/trace.h"

namespace quno {
namespace {

using Kind = sim::AnswerFault::Kind;
using Results = std::vector<int64_t>;

// A session's results, as numbers: what each export returned, and the bytes it read.
using Session = std::function<Results()>;
// True once the instrument has received everything the session makes it receive, including
// what the monitor sends on its own after the session's last export returned.
using Settled = std::function<bool(const sim::Instrument&)>;

// After a burn, the burn's own identify after the restart and the monitor's as it connects
// again.
bool reconnectedAfterBurn(const sim::Instrument& instrument) {
    std::size_t identifies = 0;
    for (const sim::ReceivedFrame& frame : instrument.frameLog()) {
        if (frame.kind == "FWPU") identifies = 0;
        if (frame.kind == "identify") ++identifies;
    }
    return identifies >= 2;
}

// Pauses are recorded, not slept, except a little for long ones: a restarted instrument is
// back on the bus when the search for it begins.
class ReplayBus : public testing::RecordingBus {
public:
    void sleepMs(uint32_t ms) override {
        testing::RecordingBus::sleepMs(ms);
        if (ms >= 1000) platform::NativePlatform::sleepMs(20);
    }
};

void append(Results& results, const uint8_t* bytes, std::size_t count) {
    results.insert(results.end(), bytes, bytes + count);
}

Results connectSession() {
    const DeviceInfoBlock block = state().deviceInfoBlock.get();
    Results results;
    append(results, block.bytes.data(), block.bytes.size());
    return results;
}

Results readoutSession() {
    Results results;
    for (int i = 0; i < 3; ++i) {
        int32_t s[5] = {};
        double value = 0;
        results.push_back(QUNOReadValue(&s[0], &s[1], &s[2], &s[3], &s[4], &value));
        results.insert(results.end(), s, s + 5);
        results.push_back(static_cast<int64_t>(value * 1000));
    }
    return results;
}

Results flashRoundTripSession() {
    std::vector<uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + 1);
    std::vector<uint8_t> back(data.size());
    Results results{QUNOSPIFlashWriteEx(1, data.data(), 100, nullptr),
                    QUNOSPIFlashReadEx(1, back.data(), 100, nullptr)};
    append(results, back.data(), back.size());
    return results;
}

Results lcmSession() {
    std::vector<uint8_t> calibration(24);
    Results results{QUNOStartLCMCalibration(), QUNOStopLCMCalibration(nullptr),
                    QUNOSPIFlashReadEx(2, calibration.data(), 24, nullptr)};
    append(results, calibration.data(), calibration.size());
    return results;
}

// A burn through the boot loader: write, verify, the restart and the write-back.
Session burnSession(const std::string& imagePath) {
    return [imagePath] {
        testing::BurnRecorder::instance().clear();
        int32_t v1 = 0, v2 = 0;
        Results results{QUNOLoadBinFile(imagePath.c_str(), &v1, &v2), v1, v2,
                        QUNOBurnBinFile(&testing::BurnRecorder::callback)};
        for (const testing::BurnReport& report : testing::BurnRecorder::instance().reports()) {
            results.push_back(report.first);
            results.push_back(report.second);
        }
        const DeviceInfoBlock block = state().deviceInfoBlock.get();
        append(results, block.bytes.data(), block.bytes.size());
        return results;
    };
}

class TraceReplay : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetConnectionState();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quno-replay-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        tracePath_ = (dir_ / "session.jsonl").string();
    }
    void TearDown() override {
        trace::stop();
        QUNOFree();
        testing::resetConnectionState();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Connects to `instrument` on a bus of its own and runs `session` there, then waits for
    // `settled` (the instrument has seen what it will see) and lets go.
    static Results runOn(std::shared_ptr<sim::Instrument> instrument, const Session& session,
                         const Settled& settled) {
        ReplayBus bus;
        bus.plug(instrument);
        Results results{QUNOConnect(-1, 3000)};
        const Results more = session();
        results.insert(results.end(), more.begin(), more.end());
        if (settled) {
            EXPECT_TRUE(testing::eventually([&] { return settled(*instrument); }));
        }
        QUNOFree();
        testing::resetConnectionState();
        return results;
    }

    // Runs `session` against `instrument` with the trace on; the events it recorded.
    std::vector<trace::TraceEvent> record(std::shared_ptr<sim::Instrument> instrument,
                                          const Session& session, Results& results,
                                          const Settled& settled = {}) {
        EXPECT_TRUE(trace::start(tracePath_));
        results = runOn(std::move(instrument), session, settled);
        trace::stop();
        return trace::readTraceFile(tracePath_);
    }

    // Runs `session` against the replay of `events`, waiting for the replay to play every
    // request or diverge unless `toTheEnd` is false.
    static Results replay(const std::vector<trace::TraceEvent>& events, const Session& session,
                          std::shared_ptr<sim::Replay>& replaying, bool toTheEnd = true) {
        replaying = std::make_shared<sim::Replay>(sim::replayScript(events));
        Settled settled;
        if (toTheEnd)
            settled = [replaying](const sim::Instrument&) {
                return replaying->played() == replaying->total() ||
                       replaying->divergence().has_value();
            };
        return runOn(sim::makeReplayInstrument(replaying), session, settled);
    }

    // The number of the first write of `request` in `events`.
    static uint64_t firstWriteOf(const std::vector<trace::TraceEvent>& events,
                                 const sim::Bytes& request) {
        for (const trace::TraceEvent& event : events)
            if (event.event == "write" && event.bytes == request) return event.number;
        ADD_FAILURE() << "no such request in the trace";
        return 0;
    }

    std::filesystem::path dir_;
    std::string tracePath_;
    testing::ImageFiles images_;
};

TEST_F(TraceReplay, RecordedSessionsReplayWithIdenticalResults) {
    struct Case {
        const char* name;
        Session session;
        std::size_t minimumRequests;
        Settled settled;
    };
    const std::string image = images_.write(testing::makeImageBytes(32224, 0x21, 0x43));
    const Case cases[] = {
        {"connect", connectSession, 1, {}},
        {"readout", readoutSession, 4, {}},
        {"flash region round trip", flashRoundTripSession, 1 + 1 + 4 + 4, {}},
        {"LCM calibration", lcmSession, 2 + 1 + 1 + 1 + 1, {}},
        {"burn with its restart", burnSession(image), 1 + 1007 + 1007 + 1 + 1 + 1,
         reconnectedAfterBurn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Results recorded;
        const std::vector<trace::TraceEvent> events =
            record(sim::makeInstrument(), c.session, recorded, c.settled);
        ASSERT_EQ(recorded.front(), 1) << "connected";

        std::shared_ptr<sim::Replay> replaying;
        const Results replayed = replay(events, c.session, replaying);
        EXPECT_EQ(replayed, recorded);
        EXPECT_FALSE(replaying->divergence()) << replaying->summary();
        EXPECT_TRUE(replaying->complete()) << replaying->summary();
        EXPECT_GE(replaying->total(), c.minimumRequests);
    }
}

TEST_F(TraceReplay, TheBurnsRestartIsPlayedAsARestart) {
    const std::string image = images_.write(testing::makeImageBytes(32224, 0x21, 0x43));
    Results recorded;
    const std::vector<trace::TraceEvent> events =
        record(sim::makeInstrument(), burnSession(image), recorded, reconnectedAfterBurn);
    const std::vector<sim::RecordedExchange> script = sim::replayScript(events);
    std::size_t restarts = 0;
    for (const sim::RecordedExchange& exchange : script) {
        if (exchange.then == sim::RecordedExchange::Then::Stays) continue;
        ++restarts;
        EXPECT_EQ(exchange.then, sim::RecordedExchange::Then::Restarts);
        EXPECT_EQ(exchange.request[3], 'U') << "the restart follows FWPU";
        EXPECT_TRUE(exchange.comeBackAfter.has_value()) << "it came back within the recording";
    }
    EXPECT_EQ(restarts, 1u);
}

TEST_F(TraceReplay, ALibraryThatSendsOneMoreFrameIsStoppedWhereItDiffers) {
    Results recorded;
    const std::vector<trace::TraceEvent> events =
        record(sim::makeInstrument(), readoutSession, recorded);
    const uint64_t firstReadout = firstWriteOf(events, {0x14});

    // The changed library asks for the information block before its readouts.
    const Session changed = [] {
        const auto identify = frames::identifyRequest();
        uint8_t reply[64] = {};
        Results results{QUNOSendCommand(identify.data(), 5, reply, 64)};
        const Results rest = readoutSession();
        results.insert(results.end(), rest.begin(), rest.end());
        return results;
    };
    std::shared_ptr<sim::Replay> replaying;
    const Results replayed = replay(events, changed, replaying);

    const std::optional<sim::Divergence> divergence = replaying->divergence();
    ASSERT_TRUE(divergence.has_value()) << replaying->summary();
    EXPECT_EQ(divergence->event, firstReadout);
    EXPECT_EQ(divergence->expected, "readout (14)");
    EXPECT_EQ(divergence->received, "identify (12 55 aa 00 00)");
    // Nothing is answered after it: every readout fails.
    for (std::size_t reading = 0; reading < 3; ++reading)
        EXPECT_NE(replayed[2 + reading * 7], QUNO_RESULT_OK) << "reading " << reading;
    EXPECT_FALSE(replaying->complete());
    EXPECT_NE(replaying->summary().find("diverged at event " + std::to_string(firstReadout)),
              std::string::npos);
}

TEST_F(TraceReplay, ALibraryThatSendsLessThanTheRecordedRequestIsStoppedThere) {
    const auto rawCommand = [](const std::vector<uint8_t>& command) {
        return [command] {
            uint8_t reply[4] = {};
            return Results{
                QUNOSendCommand(command.data(), static_cast<int32_t>(command.size()), reply, 4)};
        };
    };
    Results recorded;
    const std::vector<trace::TraceEvent> events =
        record(sim::makeInstrument(), rawCommand({0x55, 0x66, 0x77}), recorded);
    std::shared_ptr<sim::Replay> replaying;
    (void)replay(events, rawCommand({0x55, 0x66}), replaying);
    const std::optional<sim::Divergence> divergence = replaying->divergence();
    ASSERT_TRUE(divergence.has_value());
    EXPECT_EQ(divergence->event, firstWriteOf(events, {0x55, 0x66, 0x77}));
    EXPECT_EQ(divergence->expected, "raw (55 66 77)");
    EXPECT_EQ(divergence->received, "raw (55 66), then nothing more");
}

TEST_F(TraceReplay, ALibraryThatStopsEarlyLeavesTheReplayIncomplete) {
    Results recorded;
    const std::vector<trace::TraceEvent> events =
        record(sim::makeInstrument(), readoutSession, recorded);
    std::shared_ptr<sim::Replay> replaying;
    (void)replay(events, connectSession, replaying, false);
    EXPECT_FALSE(replaying->divergence());
    EXPECT_FALSE(replaying->complete());
    EXPECT_EQ(replaying->played(), 1u) << "identify only";
    EXPECT_NE(replaying->summary().find("the host stopped before event " +
                                        std::to_string(firstWriteOf(events, {0x14}))),
              std::string::npos)
        << replaying->summary();
}

TEST_F(TraceReplay, RecordedFailuresReplayAsTheSameFailures) {
    struct Case {
        const char* name;
        sim::AnswerFault fault;
    };
    const Case cases[] = {
        {"time-out", {Kind::Silent, "readout", 0, {}, 1, 1}},
        {"short answer", {Kind::Short, "readout", 9, {}, 1, 1}},
        {"answer garbled", {Kind::Garbage, "readout", 0, {}, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<sim::Instrument> instrument = sim::makeInstrument();
        instrument->addFault(c.fault);
        Results recorded;
        const std::vector<trace::TraceEvent> events = record(instrument, readoutSession, recorded);
        // One of the three readings failed; the others worked.
        int failed = 0;
        for (std::size_t reading = 0; reading < 3; ++reading)
            failed += recorded[1 + reading * 7] != QUNO_RESULT_OK ? 1 : 0;
        ASSERT_EQ(failed, 1);
        std::shared_ptr<sim::Replay> replaying;
        const Results replayed = replay(events, readoutSession, replaying);
        EXPECT_EQ(replayed, recorded);
        EXPECT_TRUE(replaying->complete()) << replaying->summary();
    }
}

TEST_F(TraceReplay, ADropOffIsReplayedAndTheInstrumentStaysAway) {
    std::shared_ptr<sim::Instrument> instrument = sim::makeInstrument();
    // identify, then erase, write and read of the first region write: gone during the read.
    instrument->dropOffAfterFrames(3);
    Results recorded;
    const std::vector<trace::TraceEvent> events =
        record(instrument, flashRoundTripSession, recorded);
    ASSERT_EQ(recorded[1], 0) << "the write failed";

    const std::vector<sim::RecordedExchange> script = sim::replayScript(events);
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script.back().then, sim::RecordedExchange::Then::DropsOff);
    EXPECT_FALSE(script.back().comeBackAfter.has_value());

    std::shared_ptr<sim::Replay> replaying;
    const Results replayed = replay(events, flashRoundTripSession, replaying);
    EXPECT_EQ(replayed, recorded);
    EXPECT_TRUE(replaying->complete()) << replaying->summary();
}

}  // namespace
}  // namespace quno
