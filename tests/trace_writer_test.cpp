// The trace writer: what it writes for an exchange, the file it creates, and that neither a
// path it cannot open, a file that fills up, one that takes nothing nor many threads at once
// ever make an exchange fail or wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "link/transfer.h"
#include "support/eventually.h"
#include "support/recording_bus.h"
#include "support/simulated_port.h"
#include "trace/activity.h"
#include "trace/event_line.h"
#include "trace/reading/trace_events.h"
#include "trace/trace.h"
#include "trace/tracing_platform.h"
#include "support/default_instrument.h"

namespace quno {
namespace {

bool identifyExchange() {
    const auto request = frames::identifyRequest();
    if (portWrite(request.data(), static_cast<int>(request.size())) != 5) return false;
    std::array<uint8_t, 64> answer{};
    return portRead(answer.data(), 64) == 64;
}

class TraceWriter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quno-trace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "trace.jsonl").string();
    }
    void TearDown() override {
        trace::stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(TraceWriter, AnExchangeIsWrittenAsItsEventsInOrder) {
    ASSERT_TRUE(trace::start(path_));
    {
        testing::SimulatedPort sim;
        ASSERT_TRUE(sim.open());
        trace::Activity running("QUNOTestExport");
        ASSERT_TRUE(identifyExchange());
    }
    trace::stop();
    const std::vector<trace::TraceEvent> events = trace::readTraceFile(path_);

    std::vector<std::string> kinds;
    for (const trace::TraceEvent& event : events) kinds.push_back(event.event);
    EXPECT_EQ(kinds, (std::vector<std::string>{"trace", "open", "write", "read", "close"}));
    ASSERT_EQ(events.size(), 5u);
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].number, i);
    const trace::TraceEvent& write = events[2];
    const trace::TraceEvent& read = events[3];
    EXPECT_EQ(write.bytes, (trace::Bytes{0x12, 0x55, 0xAA, 0x00, 0x00}));
    EXPECT_EQ(write.asked, 5);
    EXPECT_EQ(write.moved, 5);
    EXPECT_EQ(write.outcome, "complete");
    EXPECT_EQ(write.running, "QUNOTestExport");
    EXPECT_EQ(read.asked, 64);
    EXPECT_EQ(read.moved, 64);
    EXPECT_EQ(read.outcome, "complete");
    ASSERT_EQ(read.bytes.size(), 64u);
    EXPECT_EQ(read.bytes[5], 'Z');
    EXPECT_EQ(write.port, events[1].port);
    EXPECT_EQ(read.port, events[1].port);
    EXPECT_LE(write.timeMicros, read.timeMicros);
}

TEST_F(TraceWriter, AReadThatRunsOutOfTimeIsATimeOutAndAShortOneIsShort) {
    ASSERT_TRUE(trace::start(path_));
    {
        testing::SimulatedPort sim;
        ASSERT_TRUE(sim.open());
        sim.instrument().addFault({sim::AnswerFault::Kind::Silent, "identify", 0, {}, 1, 0});
        EXPECT_FALSE(identifyExchange());
        sim.instrument().addFault({sim::AnswerFault::Kind::Short, "identify", 10, {}, 1, 0});
        EXPECT_FALSE(identifyExchange());
    }
    trace::stop();
    std::vector<std::string> outcomes;
    for (const trace::TraceEvent& event : trace::readTraceFile(path_))
        if (event.event == "read")
            outcomes.push_back(event.outcome + " " + std::to_string(event.moved));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"timeout 0", "short 10"}));
}

TEST_F(TraceWriter, TheFileIsTheOwnersAloneEvenWhenItWasThereBefore) {
    const mode_t previousMask = ::umask(0);
    const bool started = trace::start(path_);
    ::umask(previousMask);
    ASSERT_TRUE(started);
    trace::stop();
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An existing file, open to everyone and holding an older trace: emptied and made private.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    { std::ofstream(path_, std::ios::app) << "{\"n\":99,\"event\":\"old\"}\n"; }
    ASSERT_TRUE(trace::start(path_));
    trace::stop();
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::vector<trace::TraceEvent> events = trace::readTraceFile(path_);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "trace");
}

TEST_F(TraceWriter, APathThatCannotBeOpenedSaysSoOnceAndTheLibraryGoesOnUntraced) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const std::string unopenable[] = {
        (dir_ / "no-such-folder" / "trace.jsonl").string(),
        dir_.string(),             // a folder
        (dir_ / "fifo").string(),  // a FIFO nobody reads: refused, not waited on
    };
    for (const std::string& path : unopenable) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStderr();
        const bool started = trace::start(path);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(started);
        EXPECT_FALSE(trace::tracing());
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(path), std::string::npos) << said;

        testing::SimulatedPort sim;
        ASSERT_TRUE(sim.open());
        EXPECT_TRUE(identifyExchange());
    }
}

// In a child process: traces to `path` under a file-size limit of `limitBytes` (as a full
// disk would stop it) and runs exchanges. Exits 0 when every one succeeded and the file
// stayed within the limit.
[[noreturn]] void exchangeUnderFileSizeLimit(const std::string& path, rlim_t limitBytes) {
    const rlimit limit{limitBytes, limitBytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
    if (!trace::start(path)) std::_Exit(4);
    int failed = 0;
    {
        testing::SimulatedPort sim;
        if (!sim.open()) std::_Exit(5);
        for (int i = 0; i < 400; ++i) failed += identifyExchange() ? 0 : 1;
    }
    trace::stop();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size > static_cast<off_t>(limitBytes))
        std::_Exit(6);
    std::_Exit(failed == 0 ? 0 : 7);
}

// The file stops taking bytes: the trace stops with one line on standard error, and every
// exchange still succeeds.
TEST_F(TraceWriter, AFileThatFillsUpStopsTheTraceNotTheExchanges) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exchangeUnderFileSizeLimit(path_, 16 * 1024), ::testing::ExitedWithCode(0),
                "trace .*: cannot write any more");
}

// A file that takes nothing (a FIFO whose reader never reads) holds the writer thread; the
// queue fills, events are left out and counted, and exchanges go on as before.
TEST_F(TraceWriter, AFileThatTakesNothingNeverHoldsAnExchange) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(trace::start(fifo));
    std::shared_ptr<trace::TraceSink> sink = trace::currentSink();
    ASSERT_NE(sink, nullptr);

    // Far more than the pipe and the queue hold, from many threads at once.
    const std::string body =
        trace::EventLine().text("event", "filler").text("pad", std::string(1000, 'x')).fields();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) sink->emit(platform::monotonicMicros(), body);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(trace::droppedEvents(), 0u);

    {
        testing::SimulatedPort sim;
        ASSERT_TRUE(sim.open());
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(identifyExchange()) << "exchange " << i;
    }
    trace::stop();    // gives up on the stuck writer after its drain limit
    ::close(reader);  // the stuck write fails now, and the writer thread ends
}

// A device change is written in the numbers of the system's device-change broadcast on every
// system, as traces have always held it: the message, the event code, lParam 0.
TEST_F(TraceWriter, ADeviceChangeIsWrittenAsTheBroadcastItStandsFor) {
    testing::RecordingBus bus;
    trace::TracingPlatform overlay;
    std::atomic<int> delivered{0};
    ASSERT_TRUE(overlay.startDeviceNotifications([&](platform::DeviceChange) { ++delivered; }));
    ASSERT_TRUE(trace::start(path_));
    for (platform::DeviceChange change :
         {platform::DeviceChange::Arrived, platform::DeviceChange::Left,
          platform::DeviceChange::Other})
        bus.notifyDeviceChange(change);
    ASSERT_TRUE(testing::eventually([&] { return delivered.load() == 3; }));
    trace::stop();

    std::vector<int64_t> codes;
    for (const trace::TraceEvent& event : trace::readTraceFile(path_)) {
        if (event.event != "device_change") continue;
        EXPECT_EQ(event.numbers.at("message"), 0x0219);
        EXPECT_EQ(event.numbers.at("lparam"), 0);
        codes.push_back(event.numbers.at("wparam"));
    }
    EXPECT_EQ(codes, (std::vector<int64_t>{0x8000, 0x8004, 0x0007}));
}

// Many threads tracing at once: every line whole, the numbers in file order without a gap,
// and each thread's events in the order it made them.
TEST_F(TraceWriter, ManyThreadsAtOnceGiveWholeLinesInOrder) {
    ASSERT_TRUE(trace::start(path_));
    std::shared_ptr<trace::TraceSink> sink = trace::currentSink();
    ASSERT_NE(sink, nullptr);
    constexpr int kThreads = 8, kEach = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                sink->emit(platform::monotonicMicros(), trace::EventLine()
                                                            .text("event", "probe")
                                                            .number("writer", t)
                                                            .number("seq", i)
                                                            .fields());
        });
    for (std::thread& thread : threads) thread.join();
    trace::stop();

    const std::vector<trace::TraceEvent> events = trace::readTraceFile(path_);
    ASSERT_EQ(events.size(), 1u + kThreads * kEach);
    std::map<int64_t, int64_t> nextSeq;
    for (std::size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i].number, i);
        if (events[i].event != "probe") continue;
        const int64_t writer = events[i].numbers.at("writer");
        ASSERT_EQ(events[i].numbers.at("seq"), nextSeq[writer]++) << "writer " << writer;
    }
    EXPECT_EQ(nextSeq.size(), std::size_t{kThreads});
}

}  // namespace
}  // namespace quno
