// The memory exports and the readout against a raw loop of the same frames, on the same pty
// and the same simulated instrument, in one run. The raw loop is the least a host can do:
// write each frame, poll and read until its whole answer is in.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "link/frames.h"
#include "raw_host.h"
#include "quno_sdk.h"
#include "support/simulated_port.h"

namespace {

namespace frames = quno::frames;

using quno::bench::rawExchange;

bool rawBlock(int fd, const frames::BlockFrame& frame, frames::BlockReply& reply) {
    return rawExchange(fd, frame.data(), frame.size, reply.data(), reply.size());
}

bool rawRead(int fd, uint32_t address, uint8_t* out, uint32_t count) {
    frames::BlockReply reply;
    for (uint32_t done = 0; done < count; done += 32) {
        const uint32_t n = std::min<uint32_t>(32, count - done);
        if (!rawBlock(fd, frames::blockReadFrame(frames::kSerialFlash, address + done, n), reply))
            return false;
        std::memcpy(out + done, reply.data() + 8, n);
    }
    return true;
}

bool rawVerifiedWrite(int fd, uint32_t address, const uint8_t* data, uint32_t count,
                      std::vector<uint8_t>& back) {
    frames::BlockReply reply;
    if (!rawBlock(fd, frames::blockEraseFrame(frames::kSerialFlash, address, frames::kEraseUnit32K),
                  reply))
        return false;
    for (uint32_t done = 0; done < count; done += 32) {
        const uint32_t n = std::min<uint32_t>(32, count - done);
        if (!rawBlock(fd,
                      frames::blockWriteFrame(frames::kSerialFlash, address + done, data + done, n),
                      reply))
            return false;
    }
    back.resize(count);
    return rawRead(fd, address, back.data(), count) && std::memcmp(back.data(), data, count) == 0;
}

// Medians of `rounds` batches, alternating library and raw so that both see the same load.
struct Pair {
    double library, raw;
};
template <typename Library, typename Raw>
Pair measure(int rounds, int perRound, Library library, Raw raw) {
    std::vector<double> lib, rawTimes;
    for (int r = 0; r < rounds; ++r) {
        lib.push_back(quno::bench::medianMicros(perRound, library));
        rawTimes.push_back(quno::bench::medianMicros(perRound, raw));
    }
    std::sort(lib.begin(), lib.end());
    std::sort(rawTimes.begin(), rawTimes.end());
    return {lib[lib.size() / 2], rawTimes[rawTimes.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    const int scale = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;
    quno::testing::SimulatedPort sim;
    sim.instrument().withState([](quno::sim::InstrumentState& s) {
        s.readout.status = {3, 0, 0, 0, 0};
        s.readout.raw = 1234;
        s.readout.replyLength = 64;
    });
    // The raw descriptor is opened first: once the library holds the port, it keeps other
    // openers out. Both then take turns on the same pty.
    const int rawFd = quno::bench::openRawPort(sim.path());
    if (rawFd < 0 || !sim.open()) {
        std::fprintf(stderr, "cannot open %s\n", sim.path().c_str());
        return 1;
    }

    bool ok = true;
    std::vector<uint8_t> buffer(0x10000), back;
    std::vector<uint8_t> data(0x8000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);

    const int memoryRuns = std::max(3, scale / 100);  // about 0.1 s per run and side
    const Pair read = measure(
        memoryRuns, 1, [&] { ok &= QUNOSPIFlashRead(buffer.data(), 0x10000, nullptr); },
        [&] { ok &= rawRead(rawFd, 0, buffer.data(), 0x10000); });
    quno::bench::printRatio("flash read 64 KiB (median)", read.library, read.raw);

    const Pair write = measure(
        memoryRuns, 1, [&] { ok &= QUNOSPIFlashWriteEx(1, data.data(), 0x8000, nullptr); },
        [&] { ok &= rawVerifiedWrite(rawFd, 0x8000, data.data(), 0x8000, back); });
    quno::bench::printRatio("verified region write 32 KiB (median)", write.library, write.raw);

    uint8_t answer[64];
    const uint8_t request = frames::kReadoutRequest;
    const Pair readout = measure(
        10, std::max(10, scale / 10),
        [&] { ok &= QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0; },
        [&] { ok &= rawExchange(rawFd, &request, 1, answer, sizeof answer); });
    quno::bench::printRatio("readout, 64-byte answer (median)", readout.library, readout.raw);
    // One round trip: a 64-byte answer ends the read at once, far inside the 100 ms time-out.
    if (readout.library >= 50000) {
        std::fprintf(stderr, "the readout waited for its time-out\n");
        ok = false;
    }

    // A reply shorter than 64 bytes ends the read once the line has been quiet for a few
    // milliseconds after it, instead of at the 100 ms time-out.
    sim.instrument().withState([](quno::sim::InstrumentState& s) { s.readout.replyLength = 27; });
    const Pair shortReadout = measure(
        10, std::max(10, scale / 10),
        [&] { ok &= QUNOReadValue(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0; },
        [&] { ok &= rawExchange(rawFd, &request, 1, answer, 27); });
    std::printf(
        "%-40s library %9.1f us  raw %9.1f us  over the round trip %7.1f us (goal <= 5000)\n",
        "readout, 27-byte answer (median)", shortReadout.library, shortReadout.raw,
        shortReadout.library - shortReadout.raw);
    if (shortReadout.library >= 50000) {
        std::fprintf(stderr, "the short readout waited for its time-out\n");
        ok = false;
    }

    ::close(rawFd);
    if (!ok) {
        std::fprintf(stderr, "an exchange failed\n");
        return 1;
    }
    return 0;
}
