// The two ways quno-sim serves its instrument.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/replay.h"
#include "sim_options.h"

namespace quno::tools {

// Serves `instrument` on a pseudo-terminal and prints the slave's path (a restart makes a
// fresh pseudo-terminal and prints its path again; `linkPath`, if not empty, is kept as a
// symbolic link to the current one). Returns when interrupted; the exit status.
int servePseudoTerminal(sim::Instrument& instrument, const SimOptions& options,
                        const std::string& linkPath);

// Runs `command` against `instruments` presented as USB devices (04d8:000a with a ttyACM
// child; the first in socket 1-1 with serial number QSIM0001 and the COM number of
// `options`, the next in 1-2 with QSIM0002 and the COM number after, ...) in a umockdev
// testbed, under umockdev's preload so the unmodified library finds it.
// Returns when the command ends: its exit status (128 + signal when it was killed).
int runWithUsbDevice(const std::vector<sim::Instrument*>& instruments, const SimOptions& options,
                     const std::vector<std::string>& command);

// The testbed's own udev calls must see its mock sysfs too, so this process runs under
// umockdev's preload as well: restarts the program under it (once) when it is not.
void reexecUnderPreload(char** argv);

// The exit status of a replay that diverged, or that the host left unfinished, while the host
// itself succeeded.
constexpr int kReplayDivergedStatus = 1;

// The replay of the trace at `tracePath`; a divergence is told on standard error as it
// happens. Throws std::runtime_error when the file cannot be read or is no trace.
std::shared_ptr<sim::Replay> loadReplay(const std::string& tracePath);

// Tells how far `replay` got, on standard error, and gives the exit status: the host's,
// unless the host succeeded and the replay diverged or was left unfinished.
int replayStatus(const sim::Replay& replay, int hostStatus);

// Set by SIGINT, SIGTERM and SIGHUP; the signal's number (0: none came).
bool stopRequested();
int stopSignalNumber();
void catchStopSignals();

}  // namespace quno::tools
