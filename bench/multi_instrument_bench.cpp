// Several instruments driven at once from one process, through the exports for open
// instruments, against simulated instruments on a simulated bus with the real pauses.
//
// Goals: burning 4 instruments in parallel takes at most 1.15 x the time one burn takes (the
// instruments' pauses overlap: each instrument has its own lock), and reading two at once
// gives each at least 0.9 x the throughput it has alone (medians of rounds that alternate
// the two, beside the same reads on raw descriptors). Both are measured in the same run.
// A whole burn runs in real time (about 11 s a round: 1, 2 and 4 instruments).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "link/frames.h"
#include "quno_sdk.h"
#include "raw_host.h"
#include "sim/simulated_bus.h"
#include "support/firmware_files.h"
#include "support/image_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Opened {
    QUNOInstrument* handle = nullptr;
    ~Opened() {
        if (handle != nullptr) QUNOCloseInstrument(handle);
    }
};

// Opens the `count` instruments on the bus, each by its port.
bool openAll(quno::sim::SimulatedBus& bus, const std::vector<int>& ids,
             std::vector<std::unique_ptr<Opened>>& out) {
    out.clear();
    for (int id : ids) {
        auto opened = std::make_unique<Opened>();
        if (QUNOOpenInstrument(bus.ptyPath(id).c_str(), nullptr, nullptr, 2000, &opened->handle) !=
            QUNO_STATUS_OK)
            return false;
        out.push_back(std::move(opened));
    }
    return true;
}

// Burns `image` into the first `count` open instruments at once; the time for all of them,
// or a negative time when a burn failed.
double burnInParallel(std::vector<std::unique_ptr<Opened>>& open, std::size_t count,
                      const std::string& image) {
    for (std::size_t i = 0; i < count; ++i) {
        int32_t v1 = 0, v2 = 0;
        if (QUNOInstrumentLoadBinFile(open[i]->handle, image.c_str(), &v1, &v2) != QUNO_STATUS_OK)
            return -1;
    }
    const auto start = Clock::now();
    std::vector<std::future<int32_t>> burns;
    for (std::size_t i = 0; i < count; ++i)
        burns.push_back(std::async(std::launch::async, [&open, i] {
            return QUNOInstrumentBurnBinFile(open[i]->handle, nullptr, nullptr);
        }));
    bool ok = true;
    for (auto& burn : burns) ok &= burn.get() == QUNO_BURN_OK;
    const double took = secondsSince(start);
    return ok ? took : -1;
}

// Bytes per second of flash reads of `bytes` on `instrument`, over `seconds` of reading.
double readThroughput(QUNOInstrument* instrument, uint32_t bytes, double seconds) {
    std::vector<uint8_t> buffer(bytes);
    const auto start = Clock::now();
    uint64_t read = 0;
    while (secondsSince(start) < seconds) {
        if (QUNOInstrumentSPIFlashRead(instrument, buffer.data(), bytes, nullptr, nullptr) !=
            QUNO_STATUS_OK)
            return -1;
        read += bytes;
    }
    return static_cast<double>(read) / secondsSince(start);
}

// The same with plain reads of 32-byte pieces on a raw descriptor: what the pty and the
// simulator allow, without the library.
double rawReadThroughput(int fd, uint32_t bytes, double seconds) {
    quno::frames::BlockReply reply;
    const auto start = Clock::now();
    uint64_t read = 0;
    while (secondsSince(start) < seconds) {
        for (uint32_t done = 0; done < bytes; done += 32) {
            const quno::frames::BlockFrame frame =
                quno::frames::blockReadFrame(quno::frames::kSerialFlash, done, 32);
            if (!quno::bench::rawExchange(fd, frame.data(), frame.size, reply.data(), reply.size()))
                return -1;
        }
        read += bytes;
    }
    return static_cast<double>(read) / secondsSince(start);
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Alone, then side by side, in rounds so that both see the same load: the median
// throughputs of `read` on two subjects.
template <typename Read>
void compare(const char* what, Read&& read, double (&alone)[2], double (&together)[2]) {
    constexpr int kRounds = 3;
    std::vector<double> aloneSamples[2], togetherSamples[2];
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < 2; ++i) aloneSamples[i].push_back(read(i));
        auto first = std::async(std::launch::async, read, 0);
        auto second = std::async(std::launch::async, read, 1);
        togetherSamples[0].push_back(first.get());
        togetherSamples[1].push_back(second.get());
    }
    for (int i = 0; i < 2; ++i) {
        alone[i] = median(aloneSamples[i]);
        together[i] = median(togetherSamples[i]);
        std::printf("%s, instrument %d: alone %8.1f KiB/s  beside the other %8.1f KiB/s  x%.3f\n",
                    what, i + 1, alone[i] / 1024, together[i] / 1024, together[i] / alone[i]);
    }
}

}  // namespace

int main() {
    quno::sim::SimulatedBus bus;
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        quno::sim::InstrumentState initial;
        initial.infoBlock = quno::sim::makeInfoBlock(3, 1);
        ids.push_back(bus.plug(quno::sim::makeInstrument(initial), 10 + i));
    }
    // The simulated bus takes the place of the system's devices for the whole run.
    quno::platform::setCurrentForTesting(&bus);
    bool ok = true;
    {
        std::vector<std::unique_ptr<Opened>> open;
        if (!openAll(bus, ids, open)) {
            std::fprintf(stderr, "cannot open the simulated instruments\n");
            quno::platform::setCurrentForTesting(nullptr);
            return 1;
        }
        quno::testing::ImageFiles files;
        const std::string image = files.write(quno::testing::makeImageBytes(32224));

        double one = 0;
        for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
            const double took = burnInParallel(open, count, image);
            if (took < 0) {
                std::fprintf(stderr, "a burn of %zu instruments failed\n", count);
                ok = false;
                break;
            }
            if (count == 1) one = took;
            std::printf("burn of %zu instrument(s) in parallel (1007 blocks)  %6.2f s  x%.3f\n",
                        count, took, took / one);
            if (count == 4 && took > 1.15 * one) {
                std::printf("  goal missed: 4 burns at most 1.15 x one burn\n");
            }
        }

        constexpr uint32_t kReadBytes = 0x4000;
        constexpr double kSeconds = 0.7;
        double alone[2], together[2];
        compare(
            "library flash read",
            [&](int i) { return readThroughput(open[i]->handle, kReadBytes, kSeconds); }, alone,
            together);
        for (int i = 0; i < 2; ++i) {
            if (alone[i] <= 0 || together[i] <= 0) ok = false;
            if (together[i] < 0.9 * alone[i]) {
                std::printf("  goal missed: instrument %d at least 0.9 x alone\n", i + 1);
            }
        }
        // The two other instruments, let go by the library, read raw the same way.
        for (int i = 2; i < 4; ++i) {
            QUNOCloseInstrument(open[i]->handle);
            open[i]->handle = nullptr;
        }
        const int fds[2] = {quno::bench::openRawPort(bus.ptyPath(ids[2])),
                            quno::bench::openRawPort(bus.ptyPath(ids[3]))};
        if (fds[0] >= 0 && fds[1] >= 0) {
            double rawAlone[2], rawTogether[2];
            compare(
                "raw flash read    ",
                [&](int i) { return rawReadThroughput(fds[i], kReadBytes, kSeconds); }, rawAlone,
                rawTogether);
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    quno::platform::setCurrentForTesting(nullptr);
    // A missed goal is printed, not failed: a loaded machine moves the figures, while an
    // operation that fails is a fault.
    if (!ok) {
        std::fprintf(stderr, "an operation failed\n");
        return 1;
    }
    return 0;
}
