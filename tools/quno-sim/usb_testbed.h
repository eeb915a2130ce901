// A umockdev testbed holding the instrument as a USB device: 04d8:000a, its interface and
// its ttyACM child, whose device node is a pseudo-terminal. Programs run under umockdev's
// preload with this process's UMOCKDEV_DIR see it through libudev and open its port.
//
// umockdev 0.17 aborts when the same device node is added twice, so only the first plug lets
// umockdev make the pseudo-terminal; a re-plug makes a fresh one and points the node at it.
#pragma once

#include <memory>
#include <string>

#include "sim/instrument.h"
#include "sim/pty_driver.h"

namespace quno::tools {

class UsbTestbed {
public:
    // Creates the testbed; must come before anything in this process uses udev.
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Adds the device and serves `instrument` on its port; with `announce`, sends the "add"
    // uevents (a device present before the host starts needs none).
    void plug(sim::Instrument& instrument, int comNumber, bool announce);

    // Announces "remove", takes the device out and hangs its port up, as an unplug does.
    void unplug();

    bool plugged() const { return driver_ != nullptr; }

private:
    std::string devicePaths(int comNumber) const;

    struct GObjectHandle;
    std::unique_ptr<GObjectHandle> testbed_;  // declared first: goes last
    std::unique_ptr<sim::PtyDriver> driver_;
    int testbedMaster_ = -1;  // umockdev's own master of the first pseudo-terminal
    bool umockdevMadeNode_ = false;
    std::string ttySysPath_, interfaceSysPath_, deviceSysPath_, hubSysPath_;
    std::string nodeName_;
};

}  // namespace quno::tools
