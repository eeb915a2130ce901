// --simulate: a simulated instrument on a simulated USB bus, installed as the library's
// platform for the life of the command, so every export runs unchanged against it.
#pragma once

#include <memory>

#include "sim_options.h"

namespace quno::cli {

class Simulation {
public:
    virtual ~Simulation() = default;
};

// Plugs the simulated instrument in and makes the library see it. Ending the returned
// object saves its flash (with --sim-flash), unplugs it and restores the real platform.
// Throws CommandError(Unavailable) in builds without the simulator, and CommandError(Usage)
// for knobs it cannot read.
std::unique_ptr<Simulation> startSimulation(const tools::SimOptions& options);

}  // namespace quno::cli
