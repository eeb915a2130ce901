// --simulate: a simulated instrument on a simulated USB bus, installed as the library's
// platform for the life of the command, so every export runs unchanged against it.
#pragma once

#include <memory>

#include "sim_options.h"

namespace quno::cli {

class Simulation {
public:
    virtual ~Simulation() = default;

    // Saves the flash and memory-map files (--sim-flash, --sim-memmap); throws
    // CommandError(FileError) when one cannot be written.
    virtual void finish() = 0;
    // The same, for a command that failed already: a failed save is printed, not thrown.
    virtual void finishQuietly() = 0;
};

// Plugs `count` simulated instruments in and makes the library see them. The first takes
// every knob of `options` (faults, files, COM number); the others are sound, with the same
// firmware and readout and the COM numbers after it. They are listed with serial numbers
// QSIM0001, QSIM0002, ... and locations 1-1, 1-2, ... in that order. Ending the returned
// object unplugs them and restores the real platform.
// Throws CommandError(Unavailable) in builds without the simulator, and CommandError(Usage)
// for knobs it cannot read.
std::unique_ptr<Simulation> startSimulation(const tools::SimOptions& options, int count = 1);

}  // namespace quno::cli
