// A simulated instrument on a pseudo-terminal whose slave the library has open as PortHandle,
// as if discovery had found it. Tests of the exchanges start from here.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "core/library_state.h"
#include "sim/instrument.h"
#include "sim/pty_driver.h"

namespace quno::testing {

class SimulatedPort {
public:
    explicit SimulatedPort(sim::InstrumentState initial = sim::InstrumentState{})
        : instrument_(sim::makeInstrument(std::move(initial))),
          driver_(std::make_unique<sim::PtyDriver>(*instrument_)) {}

    ~SimulatedPort() {
        state().port.close();
        driver_.reset();
    }

    // Opens the slave with the platform's serial port and installs it as PortHandle.
    // Returns false when it cannot be opened.
    bool open() {
        std::shared_ptr<platform::SerialPort> port =
            platform::current().openSerialPort(driver_->devicePath());
        if (!port) return false;
        install(std::move(port));
        return true;
    }

    // Installs `port` (on this simulator's line) as PortHandle, with the instrument's
    // information block held, as discovery leaves them.
    void install(std::shared_ptr<platform::SerialPort> port) {
        DeviceInfoBlock held;
        const sim::InfoBlock block = instrument_->stateCopy().infoBlock;
        std::copy(block.begin(), block.end(), held.bytes.begin());
        state().deviceInfoBlock.set(held);
        state().port.install(std::move(port));
    }

    sim::Instrument& instrument() { return *instrument_; }
    sim::PtyDriver& driver() { return *driver_; }
    const std::string& path() const { return driver_->devicePath(); }

private:
    std::unique_ptr<sim::Instrument> instrument_;
    std::unique_ptr<sim::PtyDriver> driver_;
};

}  // namespace quno::testing
