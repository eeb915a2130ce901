#include "terminal.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#define QUNO_ISATTY _isatty
#define QUNO_STDERR_FD 2
#else
#include <unistd.h>
#define QUNO_ISATTY isatty
#define QUNO_STDERR_FD STDERR_FILENO
#endif

namespace quno::cli {

namespace {

volatile std::sig_atomic_t interruptSeen = 0;

extern "C" void onInterrupt(int) { interruptSeen = 1; }

}  // namespace

bool stderrIsTerminal() { return QUNO_ISATTY(QUNO_STDERR_FD) != 0; }

void catchInterrupts() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted() { return interruptSeen != 0; }

void sleepUnlessInterrupted(uint32_t ms) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!interrupted()) {
        const auto now = steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(10)));
    }
}

}  // namespace quno::cli
