// quno-sim --replay: the instrument played from a recorded trace.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "serving.h"
#include "trace/reading/trace_events.h"

namespace quno::tools {

std::shared_ptr<sim::Replay> loadReplay(const std::string& tracePath) {
    // A folder or a device reads as no lines at all: that is no recording, not an empty one.
    struct stat status {};
    if (::stat(tracePath.c_str(), &status) != 0)
        throw std::runtime_error("cannot read " + tracePath + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode))
        throw std::runtime_error(tracePath + " is " +
                                 (S_ISDIR(status.st_mode) ? "a folder" : "no regular file") +
                                 ", not a trace file");
    const std::vector<trace::TraceEvent> events = trace::readTraceFile(tracePath);
    if (events.empty()) throw std::runtime_error(tracePath + " holds no trace events");
    std::vector<sim::RecordedExchange> script = sim::replayScript(events);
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
