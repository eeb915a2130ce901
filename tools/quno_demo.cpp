// Identifies a simulated instrument over a pseudo-terminal and prints what it answered.
#include <cstdio>

#include "core/library_state.h"
#include "link/identify.h"
#include "sim/instrument.h"
#include "sim/pty_driver.h"

int main() {
    auto instrument = quno::sim::makeInstrument();
    // Declared after the instrument it is given, so it is destroyed first.
    quno::sim::PtyDriver driver(*instrument);
    std::shared_ptr<quno::platform::SerialPort> port =
        quno::platform::current().openSerialPort(driver.devicePath());
    if (!port) {
        std::fprintf(stderr, "cannot open %s\n", driver.devicePath().c_str());
        return 1;
    }
    // identifyInstrument takes no arguments: it finds the port through the library's shared state,
    // so the port must be installed before the call.
    quno::state().port.install(port);
    const int identified = quno::identifyInstrument();
    // Copied out before the port is closed, so the printing below does not depend on the shared
    // state.
    const quno::DeviceInfoBlock block = quno::state().deviceInfoBlock.get();
    quno::state().port.close();
    if (!identified) {
        std::fprintf(stderr, "the device on %s did not identify as the instrument\n",
                     driver.devicePath().c_str());
        return 1;
    }
    // Bytes 5 to 7 are printed as characters, bytes 14 and 15 as numbers.
    std::printf("instrument on %s\nsignature: %c%c%c\nfirmware version bytes: %u %u\n",
                driver.devicePath().c_str(), block.bytes[5], block.bytes[6], block.bytes[7],
                block.bytes[14], block.bytes[15]);
    return 0;
}
