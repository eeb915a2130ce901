// quno-sim --replay: the instrument played from a recorded trace.
#include <cstdio>

#include "serving.h"
#include "trace/reading/trace_events.h"

namespace quno::tools {

std::shared_ptr<sim::Replay> loadReplay(const std::string& tracePath) {
    std::vector<sim::RecordedExchange> script = sim::replayScript(trace::readTraceFile(tracePath));
    // Said at once, from the driver's thread: a host that hangs on the missing answer still
    // shows why.
    return std::make_shared<sim::Replay>(std::move(script), [](const sim::Divergence& divergence) {
        std::fprintf(stderr,
                     "quno-sim: replay diverged at event %llu\n  expected: %s\n  received: %s\n",
                     static_cast<unsigned long long>(divergence.event), divergence.expected.c_str(),
                     divergence.received.c_str());
        std::fflush(stderr);
    });
}

int replayStatus(const sim::Replay& replay, int hostStatus) {
    std::fprintf(stderr, "quno-sim: replay: %s\n", replay.summary().c_str());
    if (replay.complete()) return hostStatus;
    return hostStatus != 0 ? hostStatus : kReplayDivergedStatus;
}

}  // namespace quno::tools
