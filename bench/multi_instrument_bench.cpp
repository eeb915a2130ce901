// Several instruments driven at once from one process, through the exports for open
// instruments, against simulated instruments on a simulated bus with the real pauses: one
// table row for each number N of instruments (1, 2, 4, 8 and 16):
//  - burn: N burns in parallel against one burn (each instrument has its own lock, so their
//    pauses overlap);
//  - readout and flash read: the slowest instrument's throughput while N read at once,
//    against the first one's alone (medians of rounds that alternate the two, so that both
//    see the same load), through the library and, as the baseline, on raw descriptors of N
//    instruments of their own (raw_host.h); as fast as the pseudo-terminals go, and paced as
//    full-speed USB devices, whose wire allows one exchange a 1 ms frame;
//  - re-plug: from a watched instrument's return (with the seven arrivals udev tells of it) to
//    its watch's report, with N watched;
//  - open: QUNOOpenInstrument by port, with N attached;
//  - memory: resident bytes (/proc/self/statm) an open instrument adds, and threads
//    (/proc/self/status) a watched one adds.
// Goals: 4 burns within 1.15 x one; two instruments reading at once each at least 0.9 x as
// fast as alone; paced, each of 16 at least 0.9 x as fast as alone; a re-plug with 16 watched
// within 1.5 x of one with 1. A missed goal is printed, not failed: a loaded machine moves
// the figures, while an operation that fails is a fault (exit status 1).
//
// By default (the bench stage passes 1000, which this bench does not use) a short form:
// N = 1, 2, 4 and 16, two short rounds a figure, burns of 1 and 4 only (under a minute). With
// --full, or QUNO_BENCH_FULL=1, every N, three longer rounds a figure and every burn (about
// 3 min).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "quno_sdk.h"
#include "raw_host.h"
#include "sim/pty_driver.h"
#include "sim/simulated_bus.h"
#include "support/firmware_files.h"
#include "support/image_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// What one run measures.
struct Form {
    std::vector<std::size_t> counts;
    int rounds;
    double seconds;                  // of reading, for each figure of a round
    std::vector<std::size_t> burns;  // the counts burnt in parallel (a burn takes 11 s)
    int replugs;
};

const Form kShort{{1, 2, 4, 16}, 2, 0.25, {1, 4}, 3};
const Form kFull{{1, 2, 4, 8, 16}, 3, 0.5, {1, 2, 4, 8, 16}, 5};

// The connection reports of one instrument's watch, with the time each came.
class Reports {
public:
    static void QUNO_CALL record(void* user, QUNOInstrument*, int32_t connected) {
        auto* self = static_cast<Reports*>(user);
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->seen_.emplace_back(connected, Clock::now());
        }
        self->changed_.notify_all();
    }

    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_.size();
    }

    // The time of the first report of `connected` after the first `after` reports; empty
    // when none came within 10 s.
    std::optional<Clock::time_point> waitFor(int32_t connected, std::size_t after) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Clock::time_point> when;
        changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (std::size_t i = after; i < seen_.size(); ++i) {
                if (seen_[i].first == connected) {
                    when = seen_[i].second;
                    return true;
                }
            }
            return false;
        });
        return when;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, Clock::time_point>> seen_;
};

// An instrument on the bus, open and watched through the library.
struct Subject {
    int id = 0;
    QUNOInstrument* handle = nullptr;
    Reports reports;
    ~Subject() {
        if (handle != nullptr) QUNOCloseInstrument(handle);
    }
};

// An instrument of the raw baseline: on a pseudo-terminal of its own, off the bus, read
// through a plain descriptor.
struct RawSubject {
    std::unique_ptr<quno::sim::Instrument> instrument = quno::sim::makeInstrument();
    quno::sim::PtyDriver driver{*instrument};
    int fd = quno::bench::openRawPort(driver.devicePath());
    ~RawSubject() {
        if (fd >= 0) ::close(fd);
    }
};

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// Waits until each of the first `count` instruments is open (after a burn, its watch may
// still be taking it back); false when one is not within 10 s.
bool allOpen(const std::vector<std::unique_ptr<Subject>>& subjects, std::size_t count) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    for (std::size_t i = 0; i < count; ++i) {
        int32_t state = -1;
        while (QUNOInstrumentGetState(subjects[i]->handle, &state) == QUNO_STATUS_OK &&
               state != QUNO_STATE_OPEN) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (state != QUNO_STATE_OPEN) return false;
    }
    return true;
}

// Burns `image` into the first `count` instruments at once; the time for all of them, or a
// negative time when a load or a burn failed.
double burnInParallel(const std::vector<std::unique_ptr<Subject>>& subjects, std::size_t count,
                      const std::string& image) {
    for (std::size_t i = 0; i < count; ++i) {
        int32_t v1 = 0, v2 = 0;
        if (QUNOInstrumentLoadBinFile(subjects[i]->handle, image.c_str(), &v1, &v2) !=
            QUNO_STATUS_OK)
            return -1;
    }
    const auto start = Clock::now();
    std::vector<std::future<int32_t>> burns;
    for (std::size_t i = 0; i < count; ++i)
        burns.push_back(std::async(std::launch::async, [&subjects, i] {
            return QUNOInstrumentBurnBinFile(subjects[i]->handle, nullptr, nullptr);
        }));
    bool ok = true;
    for (auto& burn : burns) ok &= burn.get() == QUNO_BURN_OK;
    const double took = secondsSince(start);
    return ok ? took : -1;
}

// The events udev sends for an instrument's return: its USB device, its two interfaces and its
// tty added, the device and the interfaces bound to their drivers.
constexpr int kEventsPerReturn = 7;

// Bytes read per round trip of the flash read: one block frame's data.
constexpr uint32_t kBlockBytes = 32;
// Bytes a flash read moves per call: 32 round trips.
constexpr uint32_t kFlashBytes = 1024;

// Readouts a second on `instrument` over `seconds`; negative when one failed.
double libraryReadouts(QUNOInstrument* instrument, double seconds) {
    int32_t s1, s2, s3, s4, s5;
    double value;
    const auto start = Clock::now();
    long done = 0;
    while (secondsSince(start) < seconds) {
        if (QUNOInstrumentReadValue(instrument, &s1, &s2, &s3, &s4, &s5, &value) != QUNO_STATUS_OK)
            return -1;
        ++done;
    }
    return static_cast<double>(done) / secondsSince(start);
}

double rawReadouts(int fd, double seconds) {
    const uint8_t request = quno::frames::kReadoutRequest;
    uint8_t answer[64];
    const auto start = Clock::now();
    long done = 0;
    while (secondsSince(start) < seconds) {
        if (!quno::bench::rawExchange(fd, &request, 1, answer, sizeof answer)) return -1;
        ++done;
    }
    return static_cast<double>(done) / secondsSince(start);
}

// Bytes a second of flash reads on `instrument` over `seconds`; negative when one failed.
double libraryFlash(QUNOInstrument* instrument, double seconds) {
    std::vector<uint8_t> buffer(kFlashBytes);
    const auto start = Clock::now();
    uint64_t read = 0;
    while (secondsSince(start) < seconds) {
        if (QUNOInstrumentSPIFlashRead(instrument, buffer.data(), kFlashBytes, nullptr, nullptr) !=
            QUNO_STATUS_OK)
            return -1;
        read += kFlashBytes;
    }
    return static_cast<double>(read) / secondsSince(start);
}

// The same in plain reads of 32-byte blocks: what the pty and the simulator allow, without
// the library.
double rawFlash(int fd, double seconds) {
    quno::frames::BlockReply reply;
    const auto start = Clock::now();
    uint64_t read = 0;
    while (secondsSince(start) < seconds) {
        for (uint32_t done = 0; done < kFlashBytes; done += kBlockBytes) {
            const quno::frames::BlockFrame frame =
                quno::frames::blockReadFrame(quno::frames::kSerialFlash, done, kBlockBytes);
            if (!quno::bench::rawExchange(fd, frame.data(), frame.size, reply.data(), reply.size()))
                return -1;
        }
        read += kFlashBytes;
    }
    return static_cast<double>(read) / secondsSince(start);
}

// The first subject's throughput alone, and the slowest one's while `count` read at once.
struct Comparison {
    double alone = 0;
    double slowest = 0;
    double ratio() const { return slowest / alone; }
};

// `read(i, seconds)`: subject i's throughput over `seconds`, negative when a call failed.
template <typename Read>
std::optional<Comparison> compare(std::size_t count, const Read& read, const Form& form) {
    std::vector<double> alone, slowest;
    for (int round = 0; round < form.rounds; ++round) {
        alone.push_back(read(0, form.seconds));
        // Declared before `go`: should a thread fail to start, `go` goes first and lets those
        // that did start run and end.
        std::vector<std::future<double>> runs;
        struct Go {
            std::promise<void> promise;
            bool given = false;
            void give() {
                if (!given) promise.set_value();
                given = true;
            }
            ~Go() { give(); }
        } go;
        const std::shared_future<void> started = go.promise.get_future().share();
        for (std::size_t i = 0; i < count; ++i)
            runs.push_back(std::async(std::launch::async, [&read, &form, started, i] {
                started.wait();
                return read(i, form.seconds);
            }));
        go.give();
        double least = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const double each = runs[i].get();
            least = i == 0 ? each : std::min(least, each);
        }
        slowest.push_back(least);
    }
    const Comparison result{median(alone), median(slowest)};
    if (*std::min_element(alone.begin(), alone.end()) <= 0 ||
        *std::min_element(slowest.begin(), slowest.end()) <= 0)
        return std::nullopt;
    return result;
}

// One kind of reading, paced or not: through the library and raw.
struct ReadFigures {
    Comparison library, raw;
};

struct Row {
    std::size_t count = 0;
    std::optional<double> burnSeconds;
    ReadFigures readout, flash, pacedReadout, pacedFlash;
    double replugMs = 0, replugMaxMs = 0;
    double openMs = 0;
    double kibPerOpen = 0;
    double threadsPerWatch = 0;
};

class Bench {
public:
    explicit Bench(const Form& form) : form_(form) {
        quno::platform::setCurrentForTesting(&bus_);
        image_ = files_.write(quno::testing::makeImageBytes(32224));
        warmUp();
    }
    ~Bench() {
        subjects_.clear();  // closes them, stopping their watches, while the bus still serves
        quno::platform::setCurrentForTesting(nullptr);
    }

    // Measures the row for `count` instruments; false when an operation failed.
    bool measure(std::size_t count, Row& row) {
        row.count = count;
        return attach(count, row) && burn(count, row) && readAll(count, row) && replug(count, row);
    }

    // How long one burn took, once the row of one instrument has been measured.
    std::optional<double> oneBurn() const { return oneBurn_; }

private:
    // An instrument opened, watched, closed and unplugged before the first row: what is set up
    // once (the bus's notification thread, the library's first open and first watch) is no
    // cost of the first row's.
    void warmUp() {
        const int id = bus_.plug(quno::sim::makeInstrument());
        {
            Subject subject;
            if (QUNOOpenInstrument(bus_.ptyPath(id).c_str(), nullptr, nullptr, 2000,
                                   &subject.handle) == QUNO_STATUS_OK &&
                QUNOInstrumentWatch(subject.handle, &Reports::record, &subject.reports) ==
                    QUNO_STATUS_OK)
                (void)subject.reports.waitFor(1, 0);
        }
        bus_.unplug(id);
    }

    bool fail(const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        return false;
    }

    // Plugs, opens and watches instruments until `count` are; the opens and the watches of
    // the new ones give the row's open time, memory and threads.
    bool attach(std::size_t count, Row& row) {
        const std::size_t had = subjects_.size();
        while (subjects_.size() < count) {
            auto subject = std::make_unique<Subject>();
            quno::sim::InstrumentState initial;
            initial.infoBlock = quno::sim::makeInfoBlock(3, 1);
            const int number = static_cast<int>(subjects_.size()) + 1;
            subject->id = bus_.plug(quno::sim::makeInstrument(initial), 10 + number);
            char serial[16];
            std::snprintf(serial, sizeof serial, "QSIM%04d", number);
            bus_.setUsbIdentity(subject->id, serial, "1-" + std::to_string(number));
            subjects_.push_back(std::move(subject));
        }
        while (raws_.size() < count) {
            raws_.push_back(std::make_unique<RawSubject>());
            if (raws_.back()->fd < 0) return fail("cannot open a raw pseudo-terminal");
        }

        // What earlier rows freed is handed back to the system first, so that the opens' own
        // memory shows, not reused pages.
        ::malloc_trim(0);
        const long residentBefore = residentBytes();
        std::vector<double> opens;
        for (std::size_t i = had; i < count; ++i) {
            const Clock::time_point start = Clock::now();
            if (QUNOOpenInstrument(bus_.ptyPath(subjects_[i]->id).c_str(), nullptr, nullptr, 2000,
                                   &subjects_[i]->handle) != QUNO_STATUS_OK)
                return fail("cannot open simulated instrument " + std::to_string(i + 1));
            opens.push_back(msBetween(start, Clock::now()));
        }
        const double added = static_cast<double>(count - had);
        row.openMs = median(opens);
        row.kibPerOpen = static_cast<double>(residentBytes() - residentBefore) / 1024 / added;

        const int threadsBefore = threadCount();
        for (std::size_t i = had; i < count; ++i) {
            Subject& subject = *subjects_[i];
            if (QUNOInstrumentWatch(subject.handle, &Reports::record, &subject.reports) !=
                    QUNO_STATUS_OK ||
                !subject.reports.waitFor(1, 0))
                return fail("the watch of instrument " + std::to_string(i + 1) + " did not start");
        }
        row.threadsPerWatch = (threadCount() - threadsBefore) / added;
        return true;
    }

    bool burn(std::size_t count, Row& row) {
        if (std::find(form_.burns.begin(), form_.burns.end(), count) == form_.burns.end())
            return true;
        const double took = burnInParallel(subjects_, count, image_);
        if (took < 0) return fail("a burn of " + std::to_string(count) + " instruments failed");
        if (count == 1) oneBurn_ = took;
        row.burnSeconds = took;
        if (!allOpen(subjects_, count))
            return fail("an instrument was not open again after its burn");
        return true;
    }

    void pace(bool on) {
        bus_.setUsbPacing(on);
        for (const auto& raw : raws_) raw->instrument->setUsbPacing(on);
    }

    bool readAll(std::size_t count, Row& row) {
        for (const bool paced : {false, true}) {
            pace(paced);
            ReadFigures& readout = paced ? row.pacedReadout : row.readout;
            ReadFigures& flash = paced ? row.pacedFlash : row.flash;
            const auto library = [this](auto read) {
                return [this, read](std::size_t i, double seconds) {
                    return read(subjects_[i]->handle, seconds);
                };
            };
            const auto raw = [this](auto read) {
                return [this, read](std::size_t i, double seconds) {
                    return read(raws_[i]->fd, seconds);
                };
            };
            const auto a = compare(count, library(libraryReadouts), form_);
            const auto b = compare(count, raw(rawReadouts), form_);
            const auto c = compare(count, library(libraryFlash), form_);
            const auto d = compare(count, raw(rawFlash), form_);
            if (!a || !b || !c || !d)
                return fail("a read of " + std::to_string(count) + " instruments failed");
            readout = {*a, *b};
            flash = {*c, *d};
        }
        pace(false);
        return true;
    }

    // Unplugs the newest instrument and plugs it in again, a few times, while every one is
    // watched: from its return to its watch's report.
    bool replug(std::size_t count, Row& row) {
        Subject& subject = *subjects_[count - 1];
        std::vector<double> latencies;
        for (int i = 0; i < form_.replugs; ++i) {
            const std::size_t before = subject.reports.count();
            bus_.unplug(subject.id);
            if (!subject.reports.waitFor(0, before)) return fail("a loss was not reported");
            // Its watch searches now; the return is what wakes it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::size_t lost = subject.reports.count();
            const Clock::time_point back = Clock::now();
            bus_.replug(subject.id);
            // The system tells a USB serial device's return in several events (the device and
            // its interfaces added and bound, its tty added), the bus in one: the others follow.
            for (int event = 1; event < kEventsPerReturn; ++event)
                bus_.notifyDeviceChange(quno::platform::DeviceChange::Arrived);
            const std::optional<Clock::time_point> reported = subject.reports.waitFor(1, lost);
            if (!reported) return fail("a return was not reported");
            latencies.push_back(msBetween(back, *reported));
        }
        row.replugMs = median(latencies);
        row.replugMaxMs = *std::max_element(latencies.begin(), latencies.end());
        if (!allOpen(subjects_, count)) return fail("an instrument was not open after its return");
        return true;
    }

    const Form& form_;
    quno::sim::SimulatedBus bus_;
    quno::testing::ImageFiles files_;
    std::string image_;
    std::vector<std::unique_ptr<RawSubject>> raws_;
    std::vector<std::unique_ptr<Subject>> subjects_;
    std::optional<double> oneBurn_;
};

// The table's columns: one format for the two heading lines and one for the rows, so that
// they line up.
constexpr const char* kHeading = "%3s  %6s  %-13s  %-13s   %-13s  %-13s  %-15s  %6s  %7s  %7s\n";
constexpr const char* kSubheading =
    "%3s  %6s  %6s %6s  %6s %6s   %6s %6s  %6s %6s  %7s %7s  %6s  %7s  %7s\n";
constexpr const char* kRow =
    "%3zu  %6s  %6.3f %6.3f  %6.3f %6.3f   %6.3f %6.3f  %6.3f %6.3f  %7.1f %7.1f  %6.1f  %7.1f  "
    "%7.2f\n";

void printHeading() {
    std::printf(kHeading, "", "", "readout", "flash read", "paced readout", "paced flash",
                "re-plug (ms)", "open", "KiB per", "threads");
    std::printf(kSubheading, "N", "burn", "lib", "raw", "lib", "raw", "lib", "raw", "lib", "raw",
                "median", "max", "ms", "open", "a watch");
}

void printRow(const Row& row, std::optional<double> oneBurn) {
    char burn[16] = "-";
    if (row.burnSeconds && oneBurn)
        std::snprintf(burn, sizeof burn, "%.3f", *row.burnSeconds / *oneBurn);
    std::printf(kRow, row.count, burn, row.readout.library.ratio(), row.readout.raw.ratio(),
                row.flash.library.ratio(), row.flash.raw.ratio(), row.pacedReadout.library.ratio(),
                row.pacedReadout.raw.ratio(), row.pacedFlash.library.ratio(),
                row.pacedFlash.raw.ratio(), row.replugMs, row.replugMaxMs, row.openMs,
                row.kibPerOpen, row.threadsPerWatch);
}

const Row* rowFor(const std::vector<Row>& rows, std::size_t count) {
    for (const Row& row : rows)
        if (row.count == count) return &row;
    return nullptr;
}

// Prints a goal's figure beside it, and whether it was met.
void printGoal(const char* what, double figure, const char* goal, bool met) {
    std::printf("  %-58s %7.3f  goal %-8s %s\n", what, figure, goal, met ? "met" : "MISSED");
}

void printGoals(const std::vector<Row>& rows, std::optional<double> oneBurn) {
    std::printf("\ngoals\n");
    if (const Row* four = rowFor(rows, 4); four && four->burnSeconds && oneBurn) {
        const double ratio = *four->burnSeconds / *oneBurn;
        printGoal("4 burns in parallel / one burn", ratio, "<= 1.15", ratio <= 1.15);
    }
    if (const Row* two = rowFor(rows, 2)) {
        const double ratio = two->flash.library.ratio();
        printGoal("2 reading flash at once, the slower / alone", ratio, ">= 0.9", ratio >= 0.9);
    }
    if (const Row* sixteen = rowFor(rows, 16)) {
        const double readout = sixteen->pacedReadout.library.ratio();
        const double flash = sixteen->pacedFlash.library.ratio();
        printGoal("paced, 16 reading out at once, the slowest / alone", readout, ">= 0.9",
                  readout >= 0.9);
        printGoal("paced, 16 reading flash at once, the slowest / alone", flash, ">= 0.9",
                  flash >= 0.9);
        if (const Row* one = rowFor(rows, 1)) {
            const double ratio = sixteen->replugMs / one->replugMs;
            printGoal("re-plug with 16 watched / with 1 (medians)", ratio, "<= 1.5", ratio <= 1.5);
        }
    }
}

// The paced figures beside the wire's limit: a full-speed device answers one request a 1 ms
// frame, so a readout at most 1000 a second and a flash read 32 bytes a millisecond. A window
// of reading may begin just before a frame's end, its first answer then coming at once: a
// figure may pass the limit by one exchange a window.
void printWireLimits(const Row& row) {
    constexpr double kExchangesPerSecond = 1000;
    std::printf(
        "\npaced, one instrument alone (%zu attached), beside the wire's limit of one exchange a "
        "1 ms frame:\n",
        row.count);
    std::printf("  readout     library %7.1f /s      raw %7.1f /s      limit %7.1f /s\n",
                row.pacedReadout.library.alone, row.pacedReadout.raw.alone, kExchangesPerSecond);
    std::printf("  flash read  library %7.2f KiB/s  raw %7.2f KiB/s  limit %7.2f KiB/s\n",
                row.pacedFlash.library.alone / 1024, row.pacedFlash.raw.alone / 1024,
                kExchangesPerSecond * kBlockBytes / 1024);
    std::printf(
        "unpaced, alone: readout library %.0f /s, raw %.0f /s; flash read library %.1f "
        "KiB/s, raw %.1f KiB/s\n",
        row.readout.library.alone, row.readout.raw.alone, row.flash.library.alone / 1024,
        row.flash.raw.alone / 1024);
}

int run(int argc, char** argv) {
    bool full = false;
    for (int i = 1; i < argc; ++i) full |= std::strcmp(argv[i], "--full") == 0;
    const char* fullFromEnvironment = std::getenv("QUNO_BENCH_FULL");
    full |= fullFromEnvironment != nullptr && std::strcmp(fullFromEnvironment, "1") == 0;
    const Form& form = full ? kFull : kShort;

    std::vector<Row> rows;
    std::optional<double> oneBurn;
    bool ok = true;
    {
        Bench bench(form);
        for (std::size_t count : form.counts) {
            Row row;
            if (!bench.measure(count, row)) {
                ok = false;
                break;
            }
            rows.push_back(row);
            std::printf("measured %zu instrument(s)\n", count);
            std::fflush(stdout);
        }
        oneBurn = bench.oneBurn();
    }

    std::printf(
        "\nseveral instruments, %s form: the slowest of N reading at once against one alone, N "
        "burns in parallel against one\n",
        full ? "full" : "short");
    printHeading();
    for (const Row& row : rows) printRow(row, oneBurn);
    if (!rows.empty()) printWireLimits(rows.front());
    printGoals(rows, oneBurn);

    if (!ok) {
        std::fprintf(stderr, "an operation failed\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
