// --simulate in builds with the simulator.
#include <cstdio>
#include <stdexcept>

#include "exit_codes.h"
#include "platform/platform.h"
#include "sim/simulated_bus.h"
#include "sim_instrument.h"
#include "simulation.h"

namespace quno::cli {

namespace {

class BusSimulation final : public Simulation {
public:
    BusSimulation(std::shared_ptr<sim::Instrument> instrument, const tools::SimOptions& options)
        : instrument_(instrument), options_(options) {
        bus_.plug(std::move(instrument), options.comNumber);
        platform::setCurrentForTesting(&bus_);
    }

    ~BusSimulation() override { platform::setCurrentForTesting(nullptr); }

    void finish() override {
        try {
            tools::saveSimFiles(*instrument_, options_);
        } catch (const std::runtime_error& error) {
            throw CommandError(ExitCode::FileError, error.what());
        }
    }

    void finishQuietly() override {
        try {
            tools::saveSimFiles(*instrument_, options_);
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "quno: %s\n", error.what());
        }
    }

private:
    std::shared_ptr<sim::Instrument> instrument_;
    tools::SimOptions options_;
    sim::SimulatedBus bus_;
};

}  // namespace

std::unique_ptr<Simulation> startSimulation(const tools::SimOptions& options) {
    std::shared_ptr<sim::Instrument> instrument;
    try {
        instrument = tools::makeSimInstrument(options);
    } catch (const std::invalid_argument& error) {
        throw CommandError(ExitCode::Usage, error.what());
    } catch (const std::runtime_error& error) {
        throw CommandError(ExitCode::FileError, error.what());
    }
    return std::make_unique<BusSimulation>(std::move(instrument), options);
}

}  // namespace quno::cli
