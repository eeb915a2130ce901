// The connection's costs while idle and its reaction time, printed at the end as one table
// beside the figures of the library before the search's pause could be woken ("before"):
//  - context switches of the library's threads (the monitor, and the udev notification thread
//    on the real netlink socket) over 10 s of connected idleness, from /proc; the baseline is
//    a plain thread blocked on a condition variable for the same time;
//  - time from an instrument's arrival to the report of 1, median and maximum over several
//    arrivals at random moments of the once-a-second search;
//  - how far QUNOConnect overruns its time limit with no instrument;
//  - how long QUNOFree takes while connected, 50 ms into a search, and during a candidate's
//    identify;
//  - the re-open a burn makes after the restart (openInstrument, 15 attempts): time from the
//    instrument's return to the port being open again.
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
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/library_state.h"
#include "link/discovery.h"
#include "platform/platform.h"
#include "quno_sdk.h"
#include "sim/simulated_bus.h"
#include "support/default_instrument.h"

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

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

template <typename Body>
double timedMs(Body body) {
    const Clock::time_point start = Clock::now();
    body();
    return msBetween(start, Clock::now());
}

struct Row {
    std::string what;
    std::string before;
    double now;
    std::string goal;
};

}  // namespace

int main(int argc, char** argv) {
    int arrivals = argc > 1 ? std::atoi(argv[1]) : 10;
    arrivals = std::clamp(arrivals, 1, 20);
    constexpr std::chrono::seconds kIdle{10};

    quno::sim::SimulatedBus bus;
    quno::platform::setCurrentForTesting(&bus);
    bus.startDeviceNotifications([](quno::platform::DeviceChange) {});  // the bus's own thread
    int id = bus.plug(quno::sim::makeInstrument());
    const std::set<int> before = taskIds();

    // The library's real notification thread, on the system's udev netlink source.
    std::atomic<int> uevents{0};
    const bool udevThread = quno::platform::NativePlatform().startDeviceNotifications(
        [&](quno::platform::DeviceChange) { ++uevents; });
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
    std::printf(
        "connected idle %lds: library threads %zu (udev thread %s), context switches %ld, "
        "uevents seen %d; raw blocked thread %ld\n",
        static_cast<long>(kIdle.count()), start.size(), udevThread ? "running" : "absent", library,
        uevents.load(), raw);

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
    std::printf(
        "arrival to report 1 over %d arrivals: median %.0f ms, max %.0f ms; "
        "ratio to the 1000 ms search period: median %.3f, max %.3f\n",
        arrivals, median, worst, median / 1000.0, worst / 1000.0);

    std::vector<Row> rows;
    rows.push_back({"plug -> report 1, median", "433", median, "<= 50"});
    rows.push_back({"plug -> report 1, max", "961", worst, "<= 150"});

    // Stop latency in each state.
    rows.push_back({"QUNOFree while connected", "-", timedMs([] { QUNOFree(); }), "<= 30"});
    bus.unplug(id);
    double searching = 0;
    for (int i = 0; i < 5; ++i) {
        QUNOInit(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        searching = std::max(searching, timedMs([] { QUNOFree(); }));
    }
    rows.push_back({"QUNOFree 50 ms into a search (max of 5)", "975", searching, "<= 30"});

    // Connect time-outs with no instrument: the overrun past the asked time.
    for (uint32_t limit : {0u, 100u, 500u, 1500u}) {
        const double took = timedMs([limit] { QUNOConnect(-1, limit); });
        const long before = limit == 1500 ? 549 : 1025 - static_cast<long>(limit);
        rows.push_back({"QUNOConnect(-1, " + std::to_string(limit) + ") overrun",
                        std::to_string(before), took - limit, "<= 30"});
    }

    // A candidate being identified is finished before the stop: an impostor that answers
    // identify late shows the bound.
    {
        quno::sim::InstrumentState impostorState;
        impostorState.infoBlock[5] = 'X';
        std::shared_ptr<quno::sim::Instrument> impostor = quno::sim::makeInstrument(impostorState);
        impostor->addFault(
            {quno::sim::AnswerFault::Kind::Late, "identify", 0, std::chrono::milliseconds(50)});
        const int impostorId = bus.plug(impostor);
        QUNOInit(nullptr);
        while (impostor->framesOfKind("identify").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rows.push_back({"QUNOFree during a candidate's identify", "-", timedMs([] { QUNOFree(); }),
                        "the identify + rejection (~900 ms bound)"});
        bus.unplug(impostorId);
    }

    // The burn's re-open: the instrument returns at a random moment of the attempts.
    double reopenWorst = 0;
    for (int i = 0; i < 5; ++i) {
        std::atomic<bool> opened{false};
        Clock::time_point openedAt;
        std::thread reopen([&] {
            opened.store(quno::openInstrument(-1, 15) == 1);
            openedAt = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + phase(random)));
        const Clock::time_point back = Clock::now();
        const int returned = bus.plug(quno::sim::makeInstrument());
        reopen.join();
        if (opened.load()) reopenWorst = std::max(reopenWorst, msBetween(back, openedAt));
        quno::state().port.close();
        bus.unplug(returned);
    }
    rows.push_back(
        {"burn re-open: return -> port open (max of 5)", "up to 1000", reopenWorst, "<= 150"});
    rows.push_back(
        {"connected idle: context switches / 10 s", "0", static_cast<double>(library), "0"});

    std::printf("\n%-46s %14s %10s   %s\n", "what a host does", "before (ms)", "now (ms)",
                "goal (ms)");
    for (const Row& row : rows)
        std::printf("%-46s %14s %10.1f   %s\n", row.what.c_str(), row.before.c_str(), row.now,
                    row.goal.c_str());

    quno::platform::setCurrentForTesting(nullptr);
    return 0;
}
