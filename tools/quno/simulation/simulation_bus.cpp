// --simulate in builds with the simulator.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "platform/platform.h"
#include "sim/simulated_bus.h"
#include "sim_instrument.h"
#include "simulation.h"

namespace quno::cli {

namespace {

std::string simulatedSerial(int number) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "QSIM%04d", number);
    return serial;
}

// The bus with the USB identity each simulated instrument is listed with: serial number
// QSIM0001, QSIM0002, ... and location 1-1, 1-2, ... in plug order.
class IdentifiedBus final : public sim::SimulatedBus {
public:
    bool listInterfaces(std::vector<platform::DeviceInterface>& out) override {
        if (!SimulatedBus::listInterfaces(out)) return false;
        for (platform::DeviceInterface& entry : out) {
            for (int id = 1; id <= plugged_; ++id) {
                if (entry.interfacePath != interfacePath(id)) continue;
                entry.serialNumber = simulatedSerial(id);
                entry.location = "1-" + std::to_string(id);
            }
        }
        return true;
    }

    // Plugs all before the library looks: the count is not changed later.
    void plugAll(std::vector<std::shared_ptr<sim::Instrument>> instruments, int comNumber) {
        for (auto& instrument : instruments) plugged_ = plug(std::move(instrument), comNumber++);
    }

private:
    int plugged_ = 0;
};

class BusSimulation final : public Simulation {
public:
    BusSimulation(std::vector<std::shared_ptr<sim::Instrument>> instruments,
                  const tools::SimOptions& options)
        : first_(instruments.front()), options_(options) {
        bus_.plugAll(std::move(instruments), options.comNumber);
        platform::setCurrentForTesting(&bus_);
    }

    ~BusSimulation() override { platform::setCurrentForTesting(nullptr); }

    void finish() override {
        try {
            tools::saveSimFiles(*first_, options_);
        } catch (const std::runtime_error& error) {
            throw CommandError(ExitCode::FileError, error.what());
        }
    }

    void finishQuietly() override {
        try {
            tools::saveSimFiles(*first_, options_);
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "quno: %s\n", error.what());
        }
    }

private:
    std::shared_ptr<sim::Instrument> first_;  // the one the knobs and files are for
    tools::SimOptions options_;
    IdentifiedBus bus_;
};

}  // namespace

std::unique_ptr<Simulation> startSimulation(const tools::SimOptions& options, int count) {
    std::vector<std::shared_ptr<sim::Instrument>> instruments;
    try {
        instruments.push_back(tools::makeSimInstrument(options));
        // The others are sound instruments with the same firmware and readout.
        tools::SimOptions plain;
        plain.firmware = options.firmware;
        plain.readout = options.readout;
        for (int i = 1; i < count; ++i) instruments.push_back(tools::makeSimInstrument(plain));
    } catch (const std::invalid_argument& error) {
        throw CommandError(ExitCode::Usage, error.what());
    } catch (const std::runtime_error& error) {
        throw CommandError(ExitCode::FileError, error.what());
    }
    return std::make_unique<BusSimulation>(std::move(instruments), options);
}

}  // namespace quno::cli
