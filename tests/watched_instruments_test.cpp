// Many instruments open and watched at once over the simulated bus: what a device change
// costs them (one listing, however many are connected or searched for), which watch a loss
// reaches, and that an arrival still ends the pause of a search under way beside them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/instrument_handle.h"
#include "connection/monitor.h"
#include "quno_sdk.h"
#include "support/eventually.h"
#include "support/instrument_calls.h"
#include "support/recording_bus.h"

namespace quno {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using Reports = std::vector<int32_t>;

constexpr int kWatched = 8;

// The connection reports of one watched instrument.
class ReportLog {
public:
    static void QUNO_CALL report(void* user, QUNOInstrument*, int32_t connected) {
        auto* log = static_cast<ReportLog*>(user);
        {
            std::lock_guard<std::mutex> guard(log->mutex_);
            log->reports_.push_back(connected);
        }
        log->changed_.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, 10s, [&] { return reports_.size() >= count; });
    }
    Reports reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Reports reports_;
};

class WatchedInstruments : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetConnectionState();
        for (int i = 0; i < kWatched; ++i) ids[i] = bus.plug(sim::makeInstrument(), 10 + i);
        for (int i = 0; i < kWatched; ++i) {
            handles[i] = testing::openBy(bus.ptyPath(ids[i]).c_str(), nullptr, nullptr, 0);
            ASSERT_NE(handles[i], nullptr) << "instrument " << i;
        }
        const int listed = bus.listings();
        for (int i = 0; i < kWatched; ++i)
            ASSERT_EQ(QUNOInstrumentWatch(handles[i], &ReportLog::report, &logs[i]),
                      QUNO_STATUS_OK);
        for (int i = 0; i < kWatched; ++i) ASSERT_TRUE(logs[i].waitFor(1)) << "instrument " << i;
        // Each watch lists once for its search and once for the check that follows its
        // report; from then on only a change makes anything list.
        ASSERT_TRUE(eventually([&] { return bus.listings() >= listed + 2 * kWatched; }));
    }
    void TearDown() override {
        for (QUNOInstrument* handle : handles) {
            if (handle != nullptr) {
                EXPECT_EQ(QUNOCloseInstrument(handle), QUNO_STATUS_OK);
            }
        }
        testing::resetConnectionState();
    }

    testing::RecordingBus bus{20};
    int ids[kWatched] = {};
    QUNOInstrument* handles[kWatched] = {};
    ReportLog logs[kWatched];
};

// Every kind of change is checked against every connected instrument with one listing, not
// one per instrument; none of them is lost by it.
TEST_F(WatchedInstruments, ADeviceChangeCostsOneListingHoweverManyAreConnected) {
    for (platform::DeviceChange change :
         {platform::DeviceChange::Arrived, platform::DeviceChange::Left,
          platform::DeviceChange::Other}) {
        const int listed = bus.listings();
        bus.notifyDeviceChange(change);
        ASSERT_TRUE(eventually([&] { return bus.listings() > listed; }))
            << "change " << static_cast<int>(change) << " was not checked";
        EXPECT_FALSE(eventually([&] { return bus.listings() > listed + 1; }, 200ms))
            << "change " << static_cast<int>(change) << ": more than one listing";
    }
    for (int i = 0; i < kWatched; ++i) {
        EXPECT_EQ(logs[i].reports(), Reports{1}) << "instrument " << i;
        // A connected instrument searches for nothing: the arrival was not its business.
        EXPECT_FALSE(handles[i]->instrument.searchWakeEvent.wait(0)) << "instrument " << i;
    }
}

// A change after which an instrument is not listed wakes its watch alone, which reports the
// loss; a listing that fails tells nothing of any of them, so each watch checks for itself
// (and, unable to list either, takes its instrument for lost).
TEST_F(WatchedInstruments, AChangeReachesTheWatchesWhoseInstrumentIsNotListed) {
    const struct {
        const char* what;
        bool failListing;
        std::vector<int> unplugged;
    } cases[] = {
        {"one unplugged", false, {3}},
        {"two unplugged", false, {0, 7}},
        {"the listing fails", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> lost(kWatched, c.failListing);
        for (int which : c.unplugged) lost[static_cast<std::size_t>(which)] = true;
        std::vector<std::size_t> before(kWatched);
        for (int i = 0; i < kWatched; ++i) before[i] = logs[i].reports().size();

        for (int which : c.unplugged) bus.unplug(ids[which]);
        if (c.failListing) {
            bus.failListing(true);
            bus.notifyDeviceChange(platform::DeviceChange::Other);
        }
        for (int i = 0; i < kWatched; ++i) {
            if (lost[i]) {
                ASSERT_TRUE(logs[i].waitFor(before[i] + 1)) << "instrument " << i;
            }
        }
        std::this_thread::sleep_for(200ms);  // room for a report that should not come
        for (int i = 0; i < kWatched; ++i) {
            const Reports seen = logs[i].reports();
            if (!lost[i]) {
                EXPECT_EQ(seen.size(), before[i]) << "instrument " << i << " was not lost";
                continue;
            }
            EXPECT_EQ(seen.size(), before[i] + 1) << "instrument " << i;
            EXPECT_EQ(seen[before[i]], 0) << "instrument " << i;
        }

        // Back again (listed, or plugged in): each lost one is found by its own watch.
        bus.failListing(false);
        for (int which : c.unplugged) bus.replug(ids[which]);
        for (int i = 0; i < kWatched; ++i) {
            if (!lost[i]) continue;
            ASSERT_TRUE(logs[i].waitFor(before[i] + 2)) << "instrument " << i;
            EXPECT_EQ(logs[i].reports()[before[i] + 1], 1) << "instrument " << i;
        }
    }
}

// An open that searches beside the connected watches is woken by the arrival of its
// instrument: its pause, held until something wakes it, ends without running out. The one
// listing taken after the arrival serves the search and all the watches.
TEST_F(WatchedInstruments, AnArrivalEndsThePauseOfASearchBesideTheWatchesWithOneListing) {
    bus.holdPauses();
    const int begun = bus.pausesBegun();
    std::future<QUNOInstrument*> opening = std::async(std::launch::async, [] {
        QUNOInstrument* opened = nullptr;
        (void)QUNOOpenInstrumentByCom(42, 0xFFFFFFFFu, &opened);
        return opened;
    });
    ASSERT_TRUE(eventually([&] { return bus.pausesBegun() > begun; }));
    const int listed = bus.listings();
    bus.plug(sim::makeInstrument(), 42);
    ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
    QUNOInstrument* opened = opening.get();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(bus.pausesRanOut(), 0);
    EXPECT_EQ(bus.pausesWoken(), 1);
    EXPECT_EQ(bus.listings(), listed + 1);
    EXPECT_FALSE(eventually([&] { return bus.listings() > listed + 1; }, 200ms));
    for (int i = 0; i < kWatched; ++i)
        EXPECT_EQ(logs[i].reports(), Reports{1}) << "instrument " << i;
    EXPECT_EQ(QUNOCloseInstrument(opened), QUNO_STATUS_OK);
}

}  // namespace
}  // namespace quno
