// The connection's costs while idle and its reaction time:
//  - context switches of the library's threads (the monitor, and the udev notification thread
//    on the real netlink socket) over 10 s of connected idleness, from /proc; the baseline is
//    a plain thread blocked on a condition variable for the same time;
//  - time from an instrument's arrival to the report of 1, median and maximum over several
//    arrivals at random moments of the once-a-second search.
// Argument: the number of arrivals to time (default 10, at most 20; the bench stage's 1000
// means "the most").
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/library_state.h"
#include "platform/platform.h"
#include "quno_sdk.h"
#include "sim/simulated_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

std::set<int> taskIds() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
        closedir(dir);
    }
    return ids;
}

// Voluntary plus involuntary context switches of one thread of this process.
long contextSwitches(int tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    long total = 0;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

std::mutex gMutex;
std::condition_variable gChanged;
std::vector<std::pair<int32_t, Clock::time_point>> gReports;

void QUNO_CALL onReport(int32_t connected) {
    {
        std::lock_guard<std::mutex> guard(gMutex);
        gReports.emplace_back(connected, Clock::now());
    }
    gChanged.notify_all();
}

Clock::time_point waitForReport(std::size_t count) {
    std::unique_lock<std::mutex> guard(gMutex);
    gChanged.wait(guard, [&] { return gReports.size() >= count; });
    return gReports[count - 1].second;
}

// A plain thread blocked on a condition variable: what "no polling" looks like.
class BlockedThread {
public:
    BlockedThread() : thread_([this] { run(); }) {
        while (tid_.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~BlockedThread() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    int tid() const { return tid_.load(); }

private:
    void run() {
        tid_.store(static_cast<int>(gettid()));
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return stop_; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::atomic<int> tid_{0};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    int arrivals = argc > 1 ? std::atoi(argv[1]) : 10;
    arrivals = std::clamp(arrivals, 1, 20);
    constexpr std::chrono::seconds kIdle{10};

    quno::sim::SimulatedBus bus;
    quno::platform::setCurrentForTesting(&bus);
    bus.startDeviceNotifications([](uint32_t, uintptr_t, intptr_t) {});  // the bus's own thread
    int id = bus.plug(quno::sim::makeInstrument());
    const std::set<int> before = taskIds();

    // The library's real notification thread, on the system's udev netlink source.
    std::atomic<int> uevents{0};
    const bool udevThread = quno::platform::NativePlatform().startDeviceNotifications(
        [&](uint32_t, uintptr_t, intptr_t) { ++uevents; });
    if (QUNOInit(&onReport) != 1) return 1;
    waitForReport(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::map<int, long> start;
    for (int tid : taskIds())
        if (!before.count(tid)) start[tid] = contextSwitches(tid);
    BlockedThread baseline;  // measured over the same 10 s
    const long baselineStart = contextSwitches(baseline.tid());
    std::this_thread::sleep_for(kIdle);
    long library = 0;
    for (const auto& [tid, switches] : start) library += contextSwitches(tid) - switches;
    const long raw = contextSwitches(baseline.tid()) - baselineStart;
    std::printf("connected idle %lds: library threads %zu (udev thread %s), context switches %ld, "
                "uevents seen %d; raw blocked thread %ld\n",
                static_cast<long>(kIdle.count()), start.size(), udevThread ? "running" : "absent",
                library, uevents.load(), raw);

    // Arrivals at random moments of the search cycle.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase(0, 999);
    std::vector<double> latencies;
    std::size_t reports = 1;
    for (int i = 0; i < arrivals; ++i) {
        bus.unplug(id);
        waitForReport(++reports);
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        const Clock::time_point plugged = Clock::now();
        id = bus.plug(quno::sim::makeInstrument());
        const Clock::time_point reported = waitForReport(++reports);
        latencies.push_back(std::chrono::duration<double, std::milli>(reported - plugged).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    const double worst = latencies.back();
    std::printf("arrival to report 1 over %d arrivals: median %.0f ms, max %.0f ms; "
                "ratio to the 1000 ms search period: median %.3f, max %.3f\n",
                arrivals, median, worst, median / 1000.0, worst / 1000.0);

    QUNOFree();
    quno::platform::setCurrentForTesting(nullptr);
    return 0;
}
