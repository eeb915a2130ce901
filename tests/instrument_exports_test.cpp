// The exports for several instruments over the simulated bus: the listing, opening by port,
// the identity, the operations on open instruments from threads at once, and a burn through
// an open instrument that reports with the caller's pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "connection/instrument_handle.h"
#include "connection/instrument_open.h"
#include "connection/monitor.h"
#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/firmware_files.h"
#include "support/instrument_calls.h"
#include "support/instrument_states.h"
#include "support/recording_bus.h"

namespace quno {
namespace {

// The instrument behind a handle.
Instrument& instrument(QUNOInstrument* handle) { return handle->instrument; }

// Closes what it holds when it goes.
struct Open {
    explicit Open(QUNOInstrument* opened) : handle(opened) {}
    ~Open() { QUNOCloseInstrument(handle); }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    QUNOInstrument* handle;
};

using testing::emptyInfo;
using testing::listInto;
using testing::openBy;

// The instrument's own pauses are not slept; those of a second or more (search passes, the
// restart) take a few milliseconds, so that a restarted instrument is back when it is
// searched for.
class QuickBus : public testing::RecordingBus {
public:
    void sleepMs(uint32_t ms) override {
        testing::RecordingBus::sleepMs(ms);
        if (ms >= 1000) platform::NativePlatform::sleepMs(20);
    }
};

class InstrumentExports : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetConnectionState();
        ids[0] = bus.plug(sim::makeInstrument(testing::readingAs(1111)), 7);
        ids[1] = bus.plug(sim::makeInstrument(testing::readingAs(2222)), 8);
    }
    void TearDown() override { testing::resetConnectionState(); }

    std::vector<QUNOInstrumentInfo> list() {
        std::vector<QUNOInstrumentInfo> entries(4, emptyInfo());
        const int32_t count = listInto(entries.data(), 4);
        EXPECT_GE(count, 0);
        entries.resize(static_cast<std::size_t>(std::max(count, 0)));
        return entries;
    }

    QuickBus bus;
    int ids[2] = {0, 0};
};

TEST_F(InstrumentExports, ListOpenByPortIdentityAndInUse) {
    std::vector<QUNOInstrumentInfo> entries = list();
    ASSERT_EQ(entries.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::string(entries[i].port), bus.ptyPath(ids[i]));
        EXPECT_EQ(entries[i].com, 7 + i);
        EXPECT_EQ(entries[i].inUse, 0);
    }
    EXPECT_EQ(listInto(nullptr, 0), 2) << "counting only";
    EXPECT_TRUE(bus.instrument(ids[0]).frameLog().empty()) << "listing sends nothing";

    Open second(openBy(entries[1].port, nullptr, nullptr, 0));
    ASSERT_NE(second.handle, nullptr);
    QUNOInstrumentInfo info = emptyInfo();
    ASSERT_EQ(QUNOInstrumentGetInfo(second.handle, &info), QUNO_STATUS_OK);
    EXPECT_EQ(std::string(info.port), bus.ptyPath(ids[1]));
    EXPECT_EQ(info.com, 8);
    EXPECT_TRUE(bus.instrument(ids[0]).frameLog().empty()) << "the other was not opened";

    entries = list();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].inUse, 0);
    EXPECT_EQ(entries[1].inUse, 1);
    EXPECT_EQ(openBy(entries[1].port, nullptr, nullptr, 0), nullptr)
        << "an open instrument cannot be opened twice";

    // "Any" takes the first free one; none is left after that.
    Open any(openBy(nullptr, nullptr, nullptr, 0));
    ASSERT_NE(any.handle, nullptr);
    ASSERT_EQ(QUNOInstrumentGetInfo(any.handle, &info), QUNO_STATUS_OK);
    EXPECT_EQ(std::string(info.port), bus.ptyPath(ids[0]));
    EXPECT_EQ(openBy(nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(openBy(nullptr, "no-such-serial", nullptr, 0), nullptr);
    EXPECT_EQ(QUNOInstrumentGetInfo(nullptr, &info), QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOInstrumentUpdateSetting(nullptr, 1, 2, 3, 4), QUNO_STATUS_INVALID_ARGUMENT);
}

// Two open instruments, read and written from threads at once through the exports: each
// gets its own data.
TEST_F(InstrumentExports, TwoOpenInstrumentsFromThreadsAtOnce) {
    Open first(openBy(bus.ptyPath(ids[0]).c_str(), nullptr, nullptr, 0));
    Open second(openBy(bus.ptyPath(ids[1]).c_str(), nullptr, nullptr, 0));
    ASSERT_NE(first.handle, nullptr);
    ASSERT_NE(second.handle, nullptr);

    struct Progress {
        uint32_t lastDone = 0;
        int reports = 0;
    };
    auto run = [](QUNOInstrument* instrument, uint8_t seed, double reading, Progress& progress) {
        int good = 0;
        for (int round = 0; round < 3; ++round) {
            std::vector<uint8_t> data(5000), back(5000);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(seed + round + i * 13);
            const QUNOProgressReport report = [](void* user, uint32_t done, uint32_t) {
                auto* seen = static_cast<Progress*>(user);
                seen->lastDone = done;
                ++seen->reports;
            };
            double value = 0;
            if (QUNOInstrumentSPIFlashWriteEx(instrument, 1, data.data(), 5000, report,
                                              &progress) == QUNO_STATUS_OK &&
                QUNOInstrumentSPIFlashReadEx(instrument, 1, back.data(), 5000, nullptr, nullptr) ==
                    QUNO_STATUS_OK &&
                back == data &&
                QUNOInstrumentReadValue(instrument, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &value) == QUNO_STATUS_OK &&
                std::abs(value - reading) < 1e-9)
                ++good;
        }
        return good;
    };
    Progress progress[2];
    auto a = std::async(std::launch::async, run, first.handle, 0x10, 11.11, std::ref(progress[0]));
    auto b = std::async(std::launch::async, run, second.handle, 0x80, 22.22, std::ref(progress[1]));
    EXPECT_EQ(a.get(), 3);
    EXPECT_EQ(b.get(), 3);
    for (const Progress& seen : progress) {
        EXPECT_GT(seen.reports, 0) << "progress went to the caller's pointer";
        EXPECT_EQ(seen.lastDone, 5024u);  // the read-back of whole 32-byte pieces
    }
    for (int which = 0; which < 2; ++which) {
        const sim::InstrumentState held = bus.instrument(ids[which]).stateCopy();
        EXPECT_EQ(held.flash.read(0x008000), uint8_t((which == 0 ? 0x10 : 0x80) + 2));
    }
}

// A burn through an open instrument burns that one, reports to the caller's pointer and
// leaves it open; the other instrument hears nothing.
TEST_F(InstrumentExports, BurnThroughAnOpenInstrumentStaysOnItAndKeepsItOpen) {
    Open second(openBy(bus.ptyPath(ids[1]).c_str(), nullptr, nullptr, 0));
    ASSERT_NE(second.handle, nullptr);
    bus.instrument(ids[0]).clearFrameLog();
    testing::ImageFiles files;
    int32_t v1 = 0, v2 = 0;
    ASSERT_EQ(QUNOInstrumentLoadBinFile(
                  second.handle, files.write(testing::makeImageBytes(32224)).c_str(), &v1, &v2),
              QUNO_STATUS_OK);
    std::vector<std::pair<int32_t, int32_t>> reports;
    const QUNOBurnReport report = [](void* user, int32_t stage, int32_t value) {
        static_cast<std::vector<std::pair<int32_t, int32_t>>*>(user)->push_back({stage, value});
    };
    EXPECT_EQ(QUNOInstrumentBurnBinFile(second.handle, report, &reports), QUNO_BURN_OK);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(int32_t{QUNO_STAGE_OUTCOME}, int32_t{QUNO_BURN_OK}));
    EXPECT_EQ(bus.instrument(ids[1]).framesOfKind("info write-back").size(), 1u);
    EXPECT_TRUE(bus.instrument(ids[0]).frameLog().empty());
    EXPECT_EQ(QUNOInstrumentUpdateSetting(second.handle, 1, 2, 3, 4), QUNO_STATUS_OK)
        << "still open after the burn";
    EXPECT_EQ(QUNOBurnBinFile(nullptr), QUNO_BURN_NO_IMAGE)
        << "the default instrument holds no image: the load went to the open one";
}

// A watch of an open instrument reports its losses and returns with the instrument and the
// caller's pointer, and waits for that instrument alone: the other one is never opened.
TEST_F(InstrumentExports, AWatchReportsThisInstrumentAndWaitsForItAlone) {
    Open second(openBy(bus.ptyPath(ids[1]).c_str(), nullptr, nullptr, 0));
    ASSERT_NE(second.handle, nullptr);
    struct Seen {
        std::mutex mutex;
        std::vector<int32_t> reports;
        QUNOInstrument* instrument = nullptr;
        std::size_t count() {
            std::lock_guard<std::mutex> guard(mutex);
            return reports.size();
        }
    } seen;
    const QUNOConnectionReport report = [](void* user, QUNOInstrument* instrument,
                                           int32_t connected) {
        auto* into = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> guard(into->mutex);
        into->reports.push_back(connected);
        into->instrument = instrument;
    };
    ASSERT_EQ(QUNO_STATUS_OK, QUNOInstrumentWatch(second.handle, report, &seen));
    ASSERT_TRUE(testing::eventually([&] { return seen.count() >= 1; }));
    bus.unplug(ids[1]);
    ASSERT_TRUE(testing::eventually([&] { return seen.count() >= 2; }));
    // Lost, it is searched for; the first instrument, free all along, is not taken instead.
    const int listed = bus.listings();
    ASSERT_TRUE(testing::eventually([&] { return bus.listings() >= listed + 3; }));
    EXPECT_TRUE(bus.instrument(ids[0]).frameLog().empty());
    bus.replug(ids[1]);
    ASSERT_TRUE(testing::eventually([&] { return seen.count() >= 3; }));
    EXPECT_EQ(QUNOInstrumentStopWatch(second.handle), 0);
    {
        std::lock_guard<std::mutex> guard(seen.mutex);
        EXPECT_EQ(seen.reports, (std::vector<int32_t>{1, 0, 1}));
        EXPECT_EQ(seen.instrument, second.handle);
    }
    EXPECT_TRUE(bus.instrument(ids[0]).frameLog().empty());
    EXPECT_EQ(QUNOInstrumentWatch(nullptr, report, &seen), QUNO_STATUS_INVALID_ARGUMENT);
}

// A late answer on an open instrument other than the default one: the next call gets that
// instrument's link back in step and is never given the late answer's bytes.
TEST_F(InstrumentExports, ALateAnswerIsNeverTakenForTheNextRequestOnAnOpenInstrument) {
    Open second(openBy(bus.ptyPath(ids[1]).c_str(), nullptr, nullptr, 0));
    ASSERT_NE(second.handle, nullptr);
    std::vector<uint8_t> data(2048), back(2048);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 32);
    ASSERT_EQ(QUNOInstrumentSPIFlashWriteEx(second.handle, 1, data.data(), 2048, nullptr, nullptr),
              QUNO_STATUS_OK);

    // The third read piece's answer comes 2.5 answer times late.
    sim::AnswerFault late{sim::AnswerFault::Kind::Late, "block"};
    late.delay = std::chrono::milliseconds(250);
    late.remaining = 1;
    late.skip = 2;
    bus.instrument(ids[1]).addFault(late);
    EXPECT_EQ(QUNOInstrumentSPIFlashReadEx(second.handle, 1, back.data(), 2048, nullptr, nullptr),
              QUNO_STATUS_IO);

    // Retried at once, as a host does: a read that succeeds holds the region's own bytes.
    bool readBack = false;
    for (int attempt = 0; attempt < 3 && !readBack; ++attempt) {
        std::fill(back.begin(), back.end(), 0);
        readBack = QUNOInstrumentSPIFlashReadEx(second.handle, 1, back.data(), 2048, nullptr,
                                                nullptr) == QUNO_STATUS_OK;
        if (readBack) {
            EXPECT_EQ(back, data) << "attempt " << attempt;
        }
    }
    EXPECT_TRUE(readBack) << "the link came back within three calls";
}

// The default instrument as a handle: named while the 19 exports are connected to it, with
// what it identified as, and its state and block from what the library holds.
TEST_F(InstrumentExports, TheDefaultInstrumentIsAHandle) {
    QUNOInstrument* const handle = QUNODefaultInstrument();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(QUNODefaultInstrument(), handle) << "the same handle each time";
    QUNOInstrumentInfo info = emptyInfo();
    int32_t state = -1;
    uint8_t block[QUNO_INFO_BLOCK_SIZE] = {};
    EXPECT_EQ(QUNOInstrumentGetInfo(handle, &info), QUNO_STATUS_NO_DEVICE)
        << "nothing connected yet";
    ASSERT_EQ(QUNOInstrumentGetState(handle, &state), QUNO_STATUS_OK);
    EXPECT_EQ(state, QUNO_STATE_CLOSED);
    EXPECT_EQ(QUNOInstrumentGetInfoBlock(handle, block), QUNO_STATUS_NOT_FOUND);

    ASSERT_TRUE(QUNOConnect(8, 5000));
    ASSERT_EQ(QUNOInstrumentGetInfo(handle, &info), QUNO_STATUS_OK);
    EXPECT_EQ(std::string(info.port), bus.ptyPath(ids[1]));
    EXPECT_EQ(info.com, 8);
    EXPECT_EQ(info.inUse, QUNO_PORT_HELD_HERE);
    EXPECT_EQ(info.firmware1, 3);
    EXPECT_EQ(info.firmware2, 1);
    EXPECT_STREQ(info.signature, QUNO_INFO_SIGNATURE);
    ASSERT_EQ(QUNOInstrumentGetState(handle, &state), QUNO_STATUS_OK);
    EXPECT_EQ(state, QUNO_STATE_OPEN);
    ASSERT_EQ(QUNOInstrumentGetInfoBlock(handle, block), QUNO_STATUS_OK);
    const sim::InfoBlock identified = bus.instrument(ids[1]).stateCopy().infoBlock;
    EXPECT_TRUE(std::equal(identified.begin(), identified.end(), block));
    // The family's operations reach it through the handle, beside the 19.
    EXPECT_EQ(QUNOInstrumentUpdateSetting(handle, 1, 2, 3, 4), QUNO_STATUS_OK);
    QUNOCloseInstrument(handle);
    EXPECT_EQ(QUNOInstrumentGetInfo(handle, &info), QUNO_STATUS_OK)
        << "closing the default handle does nothing";

    QUNOFree();
    EXPECT_EQ(QUNOInstrumentGetInfo(handle, &info), QUNO_STATUS_NO_DEVICE) << "let go";
    ASSERT_EQ(QUNOInstrumentGetState(handle, &state), QUNO_STATUS_OK);
    EXPECT_EQ(state, QUNO_STATE_CLOSED);
    EXPECT_EQ(QUNOInstrumentGetState(nullptr, &state), QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOInstrumentGetState(handle, nullptr), QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOInstrumentGetInfoBlock(handle, nullptr), QUNO_STATUS_INVALID_ARGUMENT);
}

// The record grows by its size: a caller of this version gets every field, one of a later
// version (a larger record) gets them too with the rest zeroed, and one below this version
// is refused; a listing's entries are as far apart as the caller's records are long.
TEST_F(InstrumentExports, TheInfoRecordIsFilledToTheCallersSize) {
    Open opened(openBy(nullptr, nullptr, nullptr, 0));
    ASSERT_NE(opened.handle, nullptr);

    struct Later {
        QUNOInstrumentInfo known;
        uint32_t added[4];
    };
    Later later;
    std::memset(&later, 0xAB, sizeof later);
    later.known.size = sizeof later;
    ASSERT_EQ(QUNOInstrumentGetInfo(opened.handle, &later.known), QUNO_STATUS_OK);
    EXPECT_EQ(later.known.size, sizeof later) << "the size is the caller's";
    EXPECT_EQ(std::string(later.known.port), bus.ptyPath(ids[0]));
    EXPECT_EQ(later.known.vendorId, 0x04D8);
    EXPECT_EQ(later.known.productId, 0x000A);
    for (const uint32_t word : later.added) EXPECT_EQ(word, 0u) << "what the library does not know";

    QUNOInstrumentInfo small = emptyInfo();
    small.size = sizeof small - 1;
    std::strcpy(small.port, "untouched");
    EXPECT_EQ(QUNOInstrumentGetInfo(opened.handle, &small), QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(small.port, "untouched");

    Later entries[3];
    std::memset(entries, 0xAB, sizeof entries);
    entries[0].known.size = sizeof(Later);
    ASSERT_EQ(listInto(&entries[0].known, 3), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].known.size, sizeof(Later));
        EXPECT_EQ(std::string(entries[i].known.port), bus.ptyPath(ids[i]));
        EXPECT_EQ(entries[i].added[3], 0u);
    }
    // The one open here is listed with what it identified as; the other has not identified.
    EXPECT_EQ(entries[0].known.inUse, QUNO_PORT_HELD_HERE);
    EXPECT_EQ(entries[0].known.firmware1, 3);
    EXPECT_STREQ(entries[0].known.signature, QUNO_INFO_SIGNATURE);
    EXPECT_EQ(entries[1].known.inUse, QUNO_PORT_FREE);
    EXPECT_EQ(entries[1].known.firmware1, -1);
    EXPECT_STREQ(entries[1].known.signature, "");
    EXPECT_EQ(entries[2].known.size, 0xABABABABu) << "no third instrument: left alone";

    QUNOInstrumentInfo refused = emptyInfo();
    refused.size = 16;
    EXPECT_EQ(listInto(&refused, 1), -1);
    EXPECT_EQ(listInto(&refused, 0), 2) << "counting needs no record";
}

}  // namespace
}  // namespace quno

namespace quno {
namespace {

// What a report of a watched open instrument does once, on its first report of 1.
enum class FromReport { StopWatch, StopAndWatchAgain, Close };

std::string fromReportName(const ::testing::TestParamInfo<FromReport>& info) {
    switch (info.param) {
        case FromReport::StopWatch: return "StopWatch";
        case FromReport::StopAndWatchAgain: return "StopAndWatchAgain";
        case FromReport::Close: return "Close";
    }
    return "?";
}

// The reports seen, and what the first report of 1 got back from its call.
struct ReportLog {
    std::mutex mutex;
    std::vector<int32_t> reports;
    FromReport action = FromReport::StopWatch;
    // Written by the report, read by the test.
    std::atomic<int32_t> stopResult{-1};
    std::atomic<bool> watchedAgain{false};
    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return reports.size();
    }
};

void QUNO_CALL actingReport(void* user, QUNOInstrument* instrument, int32_t connected) {
    auto* log = static_cast<ReportLog*>(user);
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(log->mutex);
        log->reports.push_back(connected);
        first = log->reports.size() == 1;
    }
    if (!first || connected != 1) return;
    switch (log->action) {
        case FromReport::StopWatch: log->stopResult = QUNOInstrumentStopWatch(instrument); break;
        case FromReport::StopAndWatchAgain:
            log->stopResult = QUNOInstrumentStopWatch(instrument);
            log->watchedAgain =
                QUNOInstrumentWatch(instrument, &actingReport, user) == QUNO_STATUS_OK;
            break;
        case FromReport::Close: QUNOCloseInstrument(instrument); break;
    }
}

class FromInsideAReport : public InstrumentExports,
                          public ::testing::WithParamInterface<FromReport> {};

// A stop or a close called from the watch's own report returns at once and takes effect
// once the report has returned: the connection is taken down (the port is free again), a
// close frees the handle, and a watch started again from the report runs on.
TEST_P(FromInsideAReport, TakesEffectOnceTheReportReturns) {
    QUNOInstrument* handle = openBy(bus.ptyPath(ids[1]).c_str(), nullptr, nullptr, 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(instrumentCount(), 2u);
    ReportLog log;
    log.action = GetParam();
    ASSERT_EQ(QUNO_STATUS_OK, QUNOInstrumentWatch(handle, &actingReport, &log));
    ASSERT_TRUE(testing::eventually([&] { return log.count() >= 1; }));

    auto portFree = [&] {
        std::vector<QUNOInstrumentInfo> entries = list();
        return entries.size() == 2 && entries[1].inUse == 0;
    };
    switch (GetParam()) {
        case FromReport::StopWatch:
            EXPECT_TRUE(testing::eventually(portFree)) << "the connection was taken down";
            EXPECT_EQ(log.stopResult, 0);
            EXPECT_TRUE(testing::eventually(
                [&] { return instrument(handle).monitor().state() == Monitor::State::Stopped; }));
            QUNOCloseInstrument(handle);
            break;
        case FromReport::StopAndWatchAgain:
            // The report pushes its value first, then stops and watches again.
            EXPECT_TRUE(testing::eventually([&] { return log.watchedAgain.load(); }));
            EXPECT_EQ(log.stopResult, 0);
            // The new watch reconnects and reports to the same log, then sees the loss.
            ASSERT_TRUE(testing::eventually([&] { return log.count() >= 2; }));
            bus.unplug(ids[1]);
            ASSERT_TRUE(testing::eventually([&] { return log.count() >= 3; }));
            {
                std::lock_guard<std::mutex> guard(log.mutex);
                EXPECT_EQ(log.reports, (std::vector<int32_t>{1, 1, 0}));
            }
            QUNOCloseInstrument(handle);
            break;
        case FromReport::Close:
            EXPECT_TRUE(testing::eventually([] { return instrumentCount() == 1; }))
                << "the handle was freed after the report";
            EXPECT_TRUE(portFree());
            break;
    }
    EXPECT_TRUE(testing::eventually([] { return instrumentCount() == 1; }));
    if (GetParam() != FromReport::StopAndWatchAgain) {
        std::lock_guard<std::mutex> guard(log.mutex);
        EXPECT_EQ(log.reports, std::vector<int32_t>{1}) << "nothing reported for the stop";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FromInsideAReport,
                         ::testing::Values(FromReport::StopWatch, FromReport::StopAndWatchAgain,
                                           FromReport::Close),
                         fromReportName);

// A progress report that holds its transfer (and so the call on the handle) until let go.
struct HeldCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    static void QUNO_CALL report(void* user, uint32_t, uint32_t) {
        auto* held = static_cast<HeldCall*>(user);
        std::unique_lock<std::mutex> guard(held->mutex);
        held->entered = true;
        held->changed.notify_all();
        held->changed.wait(guard, [&] { return held->released; });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
        changed.notify_all();
    }
};

// A close while another thread is inside a call on the handle returns only once that call
// has; the call finishes on the instrument as it began, and the handle is freed after it.
TEST_F(InstrumentExports, CloseWaitsForTheCallInFlightOnTheHandle) {
    QUNOInstrument* handle = openBy(bus.ptyPath(ids[0]).c_str(), nullptr, nullptr, 0);
    ASSERT_NE(handle, nullptr);
    HeldCall held;
    std::vector<uint8_t> back(256);
    auto reading = std::async(std::launch::async, [&] {
        return QUNOInstrumentSPIFlashReadEx(handle, 1, back.data(), 256, &HeldCall::report, &held);
    });
    if (!held.waitEntered()) {
        held.release();
        FAIL() << "the read reported no progress";
    }
    auto closing = std::async(std::launch::async, [&] { QUNOCloseInstrument(handle); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the close returned while a call ran on the handle";
    EXPECT_EQ(instrumentCount(), 2u);
    held.release();
    EXPECT_EQ(reading.get(), QUNO_STATUS_OK) << "the call in flight finished on its instrument";
    closing.get();
    EXPECT_EQ(instrumentCount(), 1u);
}

// A blocking open gives up when it is cancelled from another thread, in its pause between
// two searches (which the cancel ends: the pause never runs out), or at once when its
// cancel came before it began.
enum class Cancel { ItsFlag, EveryOpen, ItsFlagBefore };

std::string cancelName(const ::testing::TestParamInfo<Cancel>& info) {
    switch (info.param) {
        case Cancel::ItsFlag: return "ItsFlag";
        case Cancel::EveryOpen: return "EveryOpen";
        case Cancel::ItsFlagBefore: return "ItsFlagBefore";
    }
    return "?";
}

class OpenCancel : public InstrumentExports, public ::testing::WithParamInterface<Cancel> {};

TEST_P(OpenCancel, AnOpenWithoutLimitGivesUp) {
    bus.holdPauses();
    SearchCancel cancel;
    if (GetParam() == Cancel::ItsFlagBefore) cancel.cancel();
    const int listed = bus.listings();
    auto opening = std::async(std::launch::async, [&] {
        return openInstrumentCancellable(nullptr, "no-such-serial", nullptr,
                                         platform::Event::kInfinite, &cancel);
    });
    if (GetParam() != Cancel::ItsFlagBefore) {
        ASSERT_TRUE(testing::eventually([&] { return bus.pausesBegun() >= 1; }));
        if (GetParam() == Cancel::ItsFlag)
            cancel.cancel();
        else
            cancelInstrumentOpens();
    }
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(opening.get(), nullptr);
    EXPECT_EQ(bus.pausesRanOut(), 0);
    if (GetParam() == Cancel::ItsFlagBefore) {
        EXPECT_EQ(bus.listings(), listed) << "nothing searched";
    } else {
        EXPECT_EQ(bus.pausesWoken(), 1);
    }
    EXPECT_EQ(instrumentCount(), 1u);

    // An open begun after a cancel of every open is not cancelled by it.
    Open later(openInstrumentCancellable(nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_NE(later.handle, nullptr);
}

// Each failure of an operation has its own status: arguments that describe no buffer are
// refused with nothing sent, a short answer is IO, a write read back different VERIFY; a
// lost instrument stays lost: NO_DEVICE, with nothing sent, until it is closed.
TEST_F(InstrumentExports, EachFailureOfAnOperationHasItsStatus) {
    Open second(openBy(bus.ptyPath(ids[1]).c_str(), nullptr, nullptr, 0));
    ASSERT_NE(second.handle, nullptr);
    sim::Instrument& sim = bus.instrument(ids[1]);
    sim.clearFrameLog();
    std::vector<uint8_t> data(64, 0x5A), back(64);
    EXPECT_EQ(QUNOInstrumentSPIFlashWriteEx(second.handle, 4, data.data(), 64, nullptr, nullptr),
              QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOInstrumentSPIFlashWriteEx(second.handle, 0, nullptr, 64, nullptr, nullptr),
              QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOInstrumentMemMapWriteEx(second.handle, 2, data.data(),
                                          QUNO_MEMMAP_REGION2_SIZE + 1, nullptr, nullptr),
              QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOInstrumentSPIFlashReadEx(second.handle, -1, back.data(), 64, nullptr, nullptr),
              QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOInstrumentSendCommand(second.handle, nullptr, 3, nullptr, 0),
              QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(sim.frameLog().empty()) << "nothing refused was sent";

    sim.addFault({sim::AnswerFault::Kind::Silent, "readout"});
    double value = 0;
    EXPECT_EQ(
        QUNOInstrumentReadValue(second.handle, nullptr, nullptr, nullptr, nullptr, nullptr, &value),
        QUNO_STATUS_IO);
    sim.withState([](sim::InstrumentState& s) {
        s.flippedReadByte = sim::InstrumentState::FlippedReadByte{false, 0x8000 + 17};
    });
    EXPECT_EQ(QUNOInstrumentSPIFlashWriteEx(second.handle, 1, data.data(), 64, nullptr, nullptr),
              QUNO_STATUS_VERIFY);

    bus.unplug(ids[1]);
    EXPECT_EQ(QUNOInstrumentUpdateSetting(second.handle, 1, 2, 3, 4), QUNO_STATUS_NO_DEVICE);
    int32_t state = -1;
    ASSERT_EQ(QUNOInstrumentGetState(second.handle, &state), QUNO_STATUS_OK);
    EXPECT_EQ(state, QUNO_STATE_LOST);
    const std::size_t sent = sim.frameLog().size();
    bus.replug(ids[1]);
    EXPECT_EQ(
        QUNOInstrumentReadValue(second.handle, nullptr, nullptr, nullptr, nullptr, nullptr, &value),
        QUNO_STATUS_NO_DEVICE)
        << "lost until closed, though it is back";
    EXPECT_EQ(sim.frameLog().size(), sent) << "nothing is sent to a lost instrument";
    EXPECT_STREQ(QUNOStatusText(QUNO_STATUS_NO_DEVICE),
                 "the instrument was lost; nothing is sent to it until it is closed and opened "
                 "again, or its watch has it back");
}

// An open by port looks that one port up: no listing of every device, whatever it finds.
// Only where the system cannot look a port up does the open list the devices instead.
TEST_F(InstrumentExports, AnOpenByPortLooksThatPortUpAndListsNothing) {
    Open held(openBy(bus.ptyPath(ids[1]).c_str(), nullptr, nullptr, 0));
    ASSERT_NE(held.handle, nullptr);
    const struct {
        const char* what;
        std::string port;
        const char* serial;
        bool lookupsFail;
        QUNOStatus status;
        int listings;
    } cases[] = {
        {"a free instrument", bus.ptyPath(ids[0]), nullptr, false, QUNO_STATUS_OK, 0},
        {"one held here", bus.ptyPath(ids[1]), nullptr, false, QUNO_STATUS_BUSY, 0},
        {"a port nobody has", "/dev/quno-no-such-port", nullptr, false, QUNO_STATUS_NOT_FOUND, 0},
        {"another serial on it", bus.ptyPath(ids[0]), "no-such-serial", false,
         QUNO_STATUS_NOT_FOUND, 0},
        {"no answer to the look-up", bus.ptyPath(ids[0]), nullptr, true, QUNO_STATUS_OK, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bus.failLookups(c.lookupsFail);
        const int listed = bus.listings();
        const int lookedUp = bus.lookups();
        QUNOInstrument* opened = nullptr;
        EXPECT_EQ(QUNOOpenInstrument(c.port.c_str(), c.serial, nullptr, 0, &opened), c.status);
        Open closing(opened);
        EXPECT_EQ(bus.listings(), listed + c.listings);
        EXPECT_EQ(bus.lookups(), lookedUp + 1);
        if (c.status != QUNO_STATUS_OK) continue;
        QUNOInstrumentInfo info = emptyInfo();
        ASSERT_EQ(QUNOInstrumentGetInfo(opened, &info), QUNO_STATUS_OK);
        EXPECT_EQ(std::string(info.port), c.port);
        EXPECT_EQ(info.com, 7);
        EXPECT_EQ(instrument(opened).identity.get().interfacePath, bus.interfacePath(ids[0]));
    }
    bus.failLookups(false);
}

// The list and the open say why they found nothing; the load's codes have texts of their own.
TEST_F(InstrumentExports, ListAndOpenAnswerWithAStatus) {
    int32_t count = -1;
    EXPECT_EQ(QUNOListInstruments(nullptr, 0, &count), QUNO_STATUS_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(QUNOListInstruments(nullptr, 0, nullptr), QUNO_STATUS_INVALID_ARGUMENT);
    QUNOInstrumentInfo entry = emptyInfo();
    EXPECT_EQ(QUNOListInstruments(&entry, -1, &count), QUNO_STATUS_INVALID_ARGUMENT);

    QUNOInstrument* opened = nullptr;
    ASSERT_EQ(QUNOOpenInstrument(nullptr, "no-such-serial", nullptr, 0, &opened),
              QUNO_STATUS_NOT_FOUND);
    EXPECT_EQ(opened, nullptr);
    ASSERT_EQ(QUNOOpenInstrument(bus.ptyPath(ids[0]).c_str(), nullptr, nullptr, 0, &opened),
              QUNO_STATUS_OK);
    Open first(opened);
    EXPECT_EQ(QUNOOpenInstrument(bus.ptyPath(ids[0]).c_str(), nullptr, nullptr, 0, &opened),
              QUNO_STATUS_BUSY);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(QUNOOpenInstrument(nullptr, nullptr, nullptr, 0, nullptr),
              QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOCloseInstrument(nullptr), QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOCloseInstrument(QUNODefaultInstrument()), QUNO_STATUS_INVALID_ARGUMENT);

    EXPECT_STREQ(QUNOLoadResultText(QUNO_LOAD_SIZE_OUT_OF_BOUNDS),
                 "the image is too small to hold its identity record, or too large for the "
                 "instrument's firmware");
    EXPECT_STRNE(QUNOLoadResultText(QUNO_LOAD_OPEN_FAILED), QUNOStatusText(QUNO_BURN_NO_IMAGE))
        << "a load's -1 is not the burn's";
    EXPECT_STREQ(QUNOLoadResultText(12345), "the image was loaded");
    // What the instrument's own load returns reads as well.
    EXPECT_STREQ(QUNOLoadResultText(QUNO_STATUS_OK), "the image was loaded");
    EXPECT_STREQ(QUNOLoadResultText(QUNO_STATUS_NO_DEVICE), QUNOStatusText(QUNO_STATUS_NO_DEVICE));
    EXPECT_STREQ(QUNOLoadResultText(-50), "unknown load result");
}

// A block write and its erase wait for their answers on the written instrument's own port,
// with the longer time they are given: the first answer comes 250 ms late, past the normal
// 100 ms but within the erase's 400 ms.
TEST_F(InstrumentExports, ABlockWriteWaitsOnTheWrittenInstrumentsOwnPort) {
    QUNOInstrument* opened = nullptr;
    ASSERT_EQ(QUNOOpenInstrument(bus.ptyPath(ids[1]).c_str(), nullptr, nullptr, 2000, &opened),
              QUNO_STATUS_OK);
    Open second(opened);
    sim::AnswerFault late{sim::AnswerFault::Kind::Late, "block"};
    late.delay = std::chrono::milliseconds(250);
    late.remaining = 1;
    bus.instrument(ids[1]).addFault(late);
    const std::vector<uint8_t> data(16, 0x5A);
    EXPECT_EQ(QUNOInstrumentSPIFlashWriteEx(opened, 1, data.data(), 16, nullptr, nullptr),
              QUNO_STATUS_OK);
}

// Opening by COM number answers with a status: the instrument, or why there is none.
TEST_F(InstrumentExports, AnOpenByComNumberSaysWhyItOpenedNothing) {
    QUNOInstrument* opened = nullptr;
    ASSERT_EQ(QUNOOpenInstrumentByCom(8, 0, &opened), QUNO_STATUS_OK);
    Open second(opened);
    QUNOInstrumentInfo info = emptyInfo();
    ASSERT_EQ(QUNOInstrumentGetInfo(second.handle, &info), QUNO_STATUS_OK);
    EXPECT_EQ(std::string(info.port), bus.ptyPath(ids[1]));
    EXPECT_TRUE(bus.instrument(ids[0]).frameLog().empty()) << "the other was not opened";

    QUNOInstrument* again = second.handle;  // overwritten with null on every failure
    EXPECT_EQ(QUNOOpenInstrumentByCom(8, 0, &again), QUNO_STATUS_BUSY);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(QUNOOpenInstrumentByCom(99, 0, &again), QUNO_STATUS_NOT_FOUND);
    EXPECT_EQ(QUNOOpenInstrumentByCom(-1, 0, &again), QUNO_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QUNOOpenInstrumentByCom(7, 0, nullptr), QUNO_STATUS_INVALID_ARGUMENT);
}

// QUNOCancelOpen ends an open by COM number that would wait without limit.
TEST_F(InstrumentExports, CancelOpenEndsAnOpenByComNumber) {
    bus.holdPauses();
    auto opening = std::async(std::launch::async, [] {
        QUNOInstrument* opened = nullptr;
        return QUNOOpenInstrumentByCom(99, platform::Event::kInfinite, &opened);
    });
    ASSERT_TRUE(testing::eventually([&] { return bus.pausesBegun() >= 1; }));
    EXPECT_EQ(QUNOCancelOpen(), QUNO_STATUS_OK);
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(opening.get(), QUNO_STATUS_CANCELLED);
    EXPECT_EQ(bus.pausesRanOut(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenCancel,
                         ::testing::Values(Cancel::ItsFlag, Cancel::EveryOpen,
                                           Cancel::ItsFlagBefore),
                         cancelName);

}  // namespace
}  // namespace quno
