// --simulate in builds without the simulator.
#include "exit_codes.h"
#include "simulation.h"

namespace quno::cli {

std::unique_ptr<Simulation> startSimulation(const tools::SimOptions&, int) {
    throw CommandError(ExitCode::Unavailable, "--simulate is not available in this build");
}

}  // namespace quno::cli
