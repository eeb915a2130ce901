// The firmware burn against the simulator on a pty, next to what the link itself costs.
//
// Floor: every block costs the instrument's 6 ms after its write and two stop-and-wait round
// trips (write frame, read-back frame), measured here as raw write/read loops on a second pty
// with an identical simulator; the restart costs 5000 ms and the write-back 10 ms. Goal: a
// burn at most 1.05 x its floor, and a 1 MiB burn in at most the image plus 1 MiB of the
// library's own memory.
//
// By default (the bench stage passes the number of raw round trips to sample, 1000) it times
// the write and verify phases of a 100-block burn against their floor and measures the peak
// memory of 1 MiB burns with the pauses skipped, in a few seconds. With --full, or
// QUNO_BENCH_FULL=1, it also times a whole 1007-block burn in real time (about 12 s).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "raw_host.h"
#include "core/library_state.h"
#include "support/default_instrument.h"
#include "firmware/boot_loader_burn.h"
#include "link/discovery.h"
#include "link/frames.h"
#include "quno_sdk.h"
#include "sim/simulated_bus.h"
#include "support/firmware_files.h"

// ---- The library's own heap: bytes allocated by threads that count, live and at peak -----

namespace {
thread_local bool tCounting = false;
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};
constexpr std::size_t kHeader = 16;  // keeps the payload aligned as malloc's is

void* countedAlloc(std::size_t size) {
    auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (base == nullptr) throw std::bad_alloc();
    std::size_t header[2] = {size, tCounting ? 1u : 0u};
    std::memcpy(base, header, sizeof header);
    if (tCounting) {
        const long long live = gLive += static_cast<long long>(size);
        long long peak = gPeak.load();
        while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
        }
    }
    return base + kHeader;
}

void countedFree(void* pointer) noexcept {
    if (pointer == nullptr) return;
    auto* base = static_cast<unsigned char*>(pointer) - kHeader;
    std::size_t header[2];
    std::memcpy(header, base, sizeof header);
    if (header[1] != 0) gLive -= static_cast<long long>(header[0]);
    std::free(base);
}
}  // namespace

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void operator delete(void* pointer) noexcept { countedFree(pointer); }
void operator delete[](void* pointer) noexcept { countedFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { countedFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { countedFree(pointer); }

namespace {

using Clock = std::chrono::steady_clock;
using namespace quno;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The bus with its pauses skipped, except a few real milliseconds for those of a second or
// more, so a restarted instrument is back when the search for it begins.
class FastBus : public sim::SimulatedBus {
public:
    void sleepMs(uint32_t ms) override {
        if (ms >= 1000) platform::NativePlatform::sleepMs(20);
    }
};

// One exchange whose answer is only counted, with the library's 100 ms answer time.
bool rawExchange(int fd, const uint8_t* frame, std::size_t length, std::size_t answerLength) {
    uint8_t answer[64];
    return answerLength <= sizeof answer &&
           bench::rawExchange(fd, frame, length, answer, answerLength, 100);
}

constexpr uint32_t kPacedBlocks = 100;

struct RoundTrips {
    double writeUs = 0;  // back to back
    double readBackUs = 0;
    double pacedBlockMs = 0;  // one block of a raw burn loop: write, 6 ms, read back
};

// Median raw round trips of an "FWPW" and an "FWPR" frame against a boot loader in
// programming.
RoundTrips measureRawRoundTrips(int samples, bool& ok) {
    auto instrument = sim::makeInstrument();
    sim::PtyDriver driver(*instrument);
    const int fd = bench::openRawPort(driver.devicePath());
    const frames::BootCommand startCommand = frames::startProgrammingCommand();
    ok &= rawExchange(fd, startCommand.data(), startCommand.size(), 40);
    uint8_t block[32] = {};
    uint32_t index = 0;
    RoundTrips trips;
    trips.writeUs = bench::medianMicros(samples, [&] {
        const frames::ProgramFrame frame = frames::programWriteFrame(index++ % 1024, block);
        ok &= rawExchange(fd, frame.data(), frame.size(), 40);
    });
    trips.readBackUs = bench::medianMicros(samples, [&] {
        const frames::ProgramFrame frame = frames::programReadFrame(index++ % 1024);
        ok &= rawExchange(fd, frame.data(), frame.size(), 40);
    });
    // The same exchanges the way a burn spaces them: each write frame after the 6 ms pause,
    // when both ends have gone idle.
    const auto start = Clock::now();
    for (uint32_t i = 0; i < kPacedBlocks; ++i) {
        const frames::ProgramFrame frame = frames::programWriteFrame(i, block);
        ok &= rawExchange(fd, frame.data(), frame.size(), 40);
        platform::NativePlatform().sleepMs(kBlockProgramPauseMs);
    }
    for (uint32_t j = 0; j < kPacedBlocks; ++j) {
        const frames::ProgramFrame frame = frames::programReadFrame(j);
        ok &= rawExchange(fd, frame.data(), frame.size(), 40);
    }
    trips.pacedBlockMs = msSince(start) / kPacedBlocks;
    ::close(fd);
    return trips;
}

// The instrument, plugged on `bus`, with firmware version byte 14 = `version`; the image
// loaded for it.
int plugAndLoad(sim::SimulatedBus& bus, testing::ImageFiles& files, uint8_t version,
                std::size_t imageSize) {
    sim::InstrumentState initial;
    initial.infoBlock = sim::makeInfoBlock(version, 1);
    const int id = bus.plug(sim::makeInstrument(initial));
    DeviceInfoBlock block;
    block.bytes[DeviceInfoBlock::kFirmwareVersion1Offset] = version;
    state().deviceInfoBlock.set(block);
    int32_t v1, v2;
    const std::string path = files.write(testing::makeImageBytes(imageSize));
    if (QUNOLoadBinFile(path.c_str(), &v1, &v2) != static_cast<int32_t>(imageSize)) return -1;
    return id;
}

// The write and verify phases of `blocks` blocks in real time, against their floor.
bool timePhases(uint32_t blocks, const RoundTrips& trips) {
    sim::SimulatedBus bus;
    platform::setCurrentForTesting(&bus);
    testing::ImageFiles files;
    bool ok = plugAndLoad(bus, files, 3, 32224) > 0 && openInstrument(-1, 1) == 1;
    const FirmwareImage image = heldImage().get();
    ok &= startProgramming(kBlockProgramPauseMs) == 0;
    const auto start = Clock::now();
    for (uint32_t i = 0; ok && i < blocks; ++i) ok &= programBlock(image, i) == 0;
    for (uint32_t j = 0; ok && j < blocks; ++j) ok &= verifyBlock(image, j) == 0;
    const double took = msSince(start);
    state().port.close();
    platform::setCurrentForTesting(nullptr);

    const double floor = blocks * (6.0 + (trips.writeUs + trips.readBackUs) / 1000.0);
    char what[64];
    std::snprintf(what, sizeof what, "write+verify, %u blocks vs formula", blocks);
    bench::printRatio(what, took * 1000.0, floor * 1000.0);
    std::snprintf(what, sizeof what, "write+verify, %u blocks vs raw loop", blocks);
    bench::printRatio(what, took * 1000.0, blocks * trips.pacedBlockMs * 1000.0);
    return ok;
}

// A whole 1007-block burn in real time, against its floor.
bool timeWholeBurn(const RoundTrips& trips) {
    sim::SimulatedBus bus;
    platform::setCurrentForTesting(&bus);
    testing::ImageFiles files;
    bool ok = plugAndLoad(bus, files, 3, 32224) > 0;
    const auto start = Clock::now();
    ok &= QUNOBurnBinFile(nullptr) == 0;
    const double took = msSince(start);
    platform::setCurrentForTesting(nullptr);

    const double floor = 1007 * (6.0 + (trips.writeUs + trips.readBackUs) / 1000.0) + 5000 + 10;
    bench::printRatio("whole burn, 1007 blocks vs formula", took * 1000.0, floor * 1000.0);
    const double rawLoop = 1007 * trips.pacedBlockMs + 5000 + 10;
    bench::printRatio("whole burn, 1007 blocks vs raw loop", took * 1000.0, rawLoop * 1000.0);
    return ok;
}

// Peak of the library's own heap over a load and a burn of a 1 MiB image (32,768 blocks).
bool measurePeakMemory(uint8_t instrumentVersion, const char* what) {
    constexpr std::size_t kImageSize = 1 << 20;
    FastBus bus;
    platform::setCurrentForTesting(&bus);
    testing::ImageFiles files;
    heldImage().set(FirmwareImage{});
    tCounting = true;
    const long long before = gLive.load();
    gPeak = before;
    const auto start = Clock::now();
    bool ok = plugAndLoad(bus, files, instrumentVersion, kImageSize) > 0;
    ok &= QUNOBurnBinFile(nullptr) == 0;
    const double took = msSince(start);
    tCounting = false;
    platform::setCurrentForTesting(nullptr);

    const double peakMiB = static_cast<double>(gPeak.load() - before) / (1 << 20);
    std::printf("%-40s peak %.3f MiB (image 1 MiB + %.3f MiB; goal +1 MiB)  in %.1f s\n", what,
                peakMiB, peakMiB - 1.0, took / 1000.0);
    heldImage().set(FirmwareImage{});
    return ok && peakMiB <= 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 1000;
    const char* fullEnv = std::getenv("QUNO_BENCH_FULL");
    const bool full = (argc > 2 && std::string(argv[2]) == "--full") ||
                      (argc > 1 && std::string(argv[1]) == "--full") ||
                      (fullEnv != nullptr && std::string(fullEnv) == "1");

    bool ok = true;
    const RoundTrips trips = measureRawRoundTrips(samples, ok);
    std::printf(
        "raw round trips: FWPW %.1f us, FWPR %.1f us (median of %d); raw burn loop "
        "%.3f ms a block\n",
        trips.writeUs, trips.readBackUs, samples, trips.pacedBlockMs);
    ok &= timePhases(100, trips);
    if (full) ok &= timeWholeBurn(trips);
    ok &= measurePeakMemory(2, "1 MiB burn, boot loader procedure");
    ok &= measurePeakMemory(3, "1 MiB burn, large-image procedure");
    if (!ok) {
        std::fprintf(stderr, "a burn failed or a goal was missed\n");
        return 1;
    }
    return 0;
}
