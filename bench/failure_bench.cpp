// What a failure costs: a flash read piece whose answer does not come (or comes late),
// followed at once by a good read, from the start of the failing call to the end of the good
// one. The good call alone is measured beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "memory/block_protocol.h"
#include "support/simulated_port.h"
#include "support/default_instrument.h"

namespace {

using FaultKind = quno::sim::AnswerFault::Kind;

bool readPiece() {
    uint8_t data[32];
    return quno::readBlocks(0x100, data, 32, quno::frames::kSerialFlash, {}) == 1;
}

// The median, over `runs`, of a read that fails by `fault` and the good read after it.
double failureThenGood(quno::testing::SimulatedPort& sim, const quno::sim::AnswerFault& fault,
                       int runs, bool& ok) {
    return quno::bench::medianMicros(runs, [&] {
        sim.instrument().addFault(fault);
        ok &= !readPiece();
        ok &= readPiece();
        sim.instrument().clearFaults();
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The scale the other benchmarks take; each failing run costs a quarter of a second.
    const int scale = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = std::max(3, scale / 100);
    quno::testing::SimulatedPort sim;
    if (!sim.open()) {
        std::fprintf(stderr, "cannot open %s\n", sim.path().c_str());
        return 1;
    }
    bool ok = true;
    const double good = quno::bench::medianMicros(runs * 20, [&] { ok &= readPiece(); });

    quno::sim::AnswerFault dropped{FaultKind::Silent, "block"};
    dropped.remaining = 1;
    const double afterDropped = failureThenGood(sim, dropped, runs, ok);

    // Half an answer time past the answer time.
    quno::sim::AnswerFault late{FaultKind::Late, "block"};
    late.delay = std::chrono::milliseconds(150);
    late.remaining = 1;
    const double afterLate = failureThenGood(sim, late, runs, ok);

    std::printf("%-50s %9.1f us\n", "good read piece (median)", good);
    std::printf("%-50s %9.1f us\n", "dropped answer, then a good read (median)", afterDropped);
    std::printf("%-50s %9.1f us\n", "answer 150 ms late, then a good read (median)", afterLate);
    if (!ok) {
        std::fprintf(stderr, "a read gave the wrong result\n");
        return 1;
    }
    return 0;
}
