// One identify exchange through the library's exchange primitive (identifyInstrument: purge,
// request, answer) against the same exchange with raw write/poll/read on the same pty,
// interleaved in one run.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench_util.h"
#include "raw_host.h"
#include "link/frames.h"
#include "link/identify.h"
#include "support/simulated_port.h"
#include "support/default_instrument.h"

namespace {

// The least a host can do: write the request, poll and read until 64 bytes are in.
bool rawIdentify(int fd) {
    const auto request = quno::frames::identifyRequest();
    if (::write(fd, request.data(), request.size()) != 5) return false;
    uint8_t answer[64];
    std::size_t got = 0;
    while (got < sizeof answer) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) return false;
        const ssize_t n = ::read(fd, answer + got, sizeof answer - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool libraryIdentify() { return quno::identifyInstrument() == 1; }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 2000;
    // One simulator and one pty for both sides, so that they differ only in what runs on the
    // host. The raw descriptor is opened first: once the library holds the port, it keeps
    // other openers out. Both then take turns.
    quno::testing::SimulatedPort sim;
    const int rawFd = quno::bench::openRawPort(sim.path());
    if (rawFd < 0 || !sim.open()) return 1;

    bool ok = true;
    // Alternate small batches so that both see the same machine load.
    double libraryTotal = 0, rawTotal = 0;
    const int rounds = 10;
    std::vector<double> libraryMedians, rawMedians;
    for (int round = 0; round < rounds; ++round) {
        libraryMedians.push_back(
            quno::bench::medianMicros(runs / rounds, [&] { ok &= libraryIdentify(); }));
        rawMedians.push_back(
            quno::bench::medianMicros(runs / rounds, [&] { ok &= rawIdentify(rawFd); }));
    }
    std::sort(libraryMedians.begin(), libraryMedians.end());
    std::sort(rawMedians.begin(), rawMedians.end());
    libraryTotal = libraryMedians[rounds / 2];
    rawTotal = rawMedians[rounds / 2];
    quno::bench::printRatio("identify exchange (median)", libraryTotal, rawTotal);
    ::close(rawFd);
    if (!ok) {
        std::fprintf(stderr, "an exchange failed\n");
        return 1;
    }
    return 0;
}
