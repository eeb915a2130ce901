// What the trace costs an exchange: identify through portWrite/portRead with the trace off
// and with it on (to a file), each against the same exchange by a raw host on a second pty
// served by an identical simulator, interleaved in one run. Off, a port is not wrapped at
// all, so the ratio is the library's own; on, each transfer formats a line and queues it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "link/frames.h"
#include "link/transfer.h"
#include "raw_host.h"
#include "support/simulated_port.h"
#include "trace/trace.h"
#include "support/default_instrument.h"

namespace {

bool libraryIdentify() {
    const auto request = quno::frames::identifyRequest();
    if (quno::portWrite(request.data(), 5) != 5) return false;
    uint8_t answer[64];
    return quno::portRead(answer, 64) == 64;
}

bool rawIdentify(int fd) {
    const auto request = quno::frames::identifyRequest();
    uint8_t answer[64];
    return quno::bench::rawExchange(fd, request.data(), request.size(), answer, sizeof answer, 100);
}

// Median of the round medians of the library and the raw host, alternating small batches so
// that both see the same machine load.
std::pair<double, double> measure(int runs, int rawFd, bool& ok) {
    constexpr int kRounds = 10;
    std::vector<double> library, raw;
    for (int round = 0; round < kRounds; ++round) {
        library.push_back(
            quno::bench::medianMicros(runs / kRounds, [&] { ok &= libraryIdentify(); }));
        raw.push_back(quno::bench::medianMicros(runs / kRounds, [&] { ok &= rawIdentify(rawFd); }));
    }
    std::sort(library.begin(), library.end());
    std::sort(raw.begin(), raw.end());
    return {library[kRounds / 2], raw[kRounds / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    quno::testing::SimulatedPort rawSide;
    const int rawFd = quno::bench::openRawPort(rawSide.path());
    if (rawFd < 0) return 1;
    bool ok = true;

    {
        quno::testing::SimulatedPort untraced;
        if (!untraced.open()) return 1;
        const auto [library, raw] = measure(runs, rawFd, ok);
        quno::bench::printRatio("identify, trace off (goal <= 1.05)", library, raw);
    }

    const std::string tracePath = (std::filesystem::temp_directory_path() /
                                   ("quno-trace-bench-" + std::to_string(::getpid()) + ".jsonl"))
                                      .string();
    if (!quno::trace::start(tracePath)) return 1;
    {
        quno::testing::SimulatedPort traced;  // opened while tracing: its transfers are traced
        if (!traced.open()) return 1;
        const auto [library, raw] = measure(runs, rawFd, ok);
        quno::bench::printRatio("identify, trace on (to a file)", library, raw);
    }
    const bool dropped = quno::trace::droppedEvents() != 0;
    quno::trace::stop();
    std::error_code ignored;
    std::filesystem::remove(tracePath, ignored);
    ::close(rawFd);
    if (!ok) {
        std::fprintf(stderr, "an exchange failed\n");
        return 1;
    }
    if (dropped) std::fprintf(stderr, "the trace left events out\n");
    return 0;
}
