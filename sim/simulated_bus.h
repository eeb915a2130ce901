// A stand-in for the host's USB bus: simulated instruments served on pseudo-terminals and
// listed as present device interfaces (04d8:000a with a COM number), plugged in and out at
// will, with a device-change notification for every plug, unplug and restart.
//
// It is a platform::Platform, so the unmodified discovery and monitor code find the
// simulated instruments through it. An instrument that restarts (the engine goes off the bus
// with a pending return) is unplugged at once and plugged in again, on a fresh
// pseudo-terminal, once its return delay has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/instrument.h"
#include "sim/pty_driver.h"

namespace quno::sim {

class SimulatedBus : public platform::NativePlatform {
public:
    SimulatedBus();
    ~SimulatedBus() override;  // unplugs everything and stops the restart watcher

    // Plugs `instrument` in on a new pseudo-terminal. `matchesInstrument` false lists it as
    // some other USB device. Returns the device's id.
    int plug(std::shared_ptr<Instrument> instrument, int comNumber = 3,
             bool matchesInstrument = true);

    // Hangs the device's pseudo-terminal up, removes its interface and notifies.
    void unplug(int id);

    // Sends one device-change notification without changing anything (another device).
    void notifyDeviceChange();

    Instrument& instrument(int id);
    std::string interfacePath(int id) const;  // contains "vid_04d8&pid_000a" for instruments
    std::string ptyPath(int id) const;
    bool isPlugged(int id) const;

    // platform::Platform
    bool listInterfaces(std::vector<platform::DeviceInterface>& out) override;
    bool startDeviceNotifications(platform::MessageSink sink) override;

private:
    struct Device;
    void watchRestarts();

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Device>> devices_;
    platform::MessageSink sink_;
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace quno::sim
