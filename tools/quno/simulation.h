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

// Plugs the simulated instrument in and makes the library see it. Ending the returned
// object unplugs it and restores the real platform.
// Throws CommandError(Unavailable) in builds without the simulator, and CommandError(Usage)
// for knobs it cannot read.
std::unique_ptr<Simulation> startSimulation(const tools::SimOptions& options);

}  // namespace quno::cli
