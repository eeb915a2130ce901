// A stand-in for the host's USB bus: simulated instruments served on pseudo-terminals (on
// Windows, which has none, on lines inside the process: in_process_line.h) and listed as
// present device interfaces (04d8:000a with a COM number), plugged in and out at will, with
// a device-change notification for every plug, unplug and restart.
//
// It is a platform::Platform, so the unmodified discovery and monitor code find the
// simulated instruments through it. An instrument that restarts (the engine goes off the bus
// with a pending return) is unplugged at once and plugged in again, on a fresh
// pseudo-terminal, once its return delay has passed; one that drops off for good stays
// unplugged. Opening ports (on Linux) and the pause are the native ones (derive to record
// pauses); on Windows the bus opens its own lines.
//
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sim/instrument.h"
#if defined(_WIN32)
#include "sim/in_process_line.h"
#else
#include "sim/pty_driver.h"
#endif

namespace quno::sim {

class SimulatedBus : public platform::NativePlatform {
public:
    // The notifications: a plug (and a restarted instrument's return) is an arrival, an
    // unplug a departure, notifyDeviceChange() by default some other change.
    SimulatedBus();
    // Stops the restart watcher and the notification thread (pending notifications are
    // dropped, pending returns never happen), then hangs every pseudo-terminal up.
    ~SimulatedBus() override;

    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Plugs `instrument` in on a new pseudo-terminal with COM number `comNumber`.
    // `matchesInstrument` false lists it as some other USB device (its engine still answers
    // on the pty). Notifies. Returns the device's id (1, 2, ... in plug order).
    int plug(std::shared_ptr<Instrument> instrument, int comNumber = 3,
             bool matchesInstrument = true);

    // Hangs the device's pseudo-terminal up (host reads give 0, writes fail), removes its
    // interface and notifies. A return pending after a restart is cancelled. Does nothing
    // but cancel when the device is not plugged.
    void unplug(int id);

    // Plugs an unplugged device in again as a power cycle does: comeBackOnBus(), a fresh
    // pseudo-terminal, the same interface path and COM number. Notifies. Does nothing when
    // it is plugged.
    void replug(int id);

    // The USB serial number and location the device is listed with from now on, across its
    // restarts and replugs (both empty by default, as for a device that reports neither).
    void setUsbIdentity(int id, std::string serialNumber, std::string location);

    // Paces the answers of every instrument on the bus, plugged now or later, as a full-speed
    // USB device sends them (Instrument::setUsbPacing), or stops pacing them. Off by default.
    void setUsbPacing(bool on);

    // Sends one notification of `change` without changing anything (another device).
    void notifyDeviceChange(platform::DeviceChange change = platform::DeviceChange::Other);

    // The device's engine, interface path (contains "vid_04d8&pid_000a" for instruments)
    // and slave path of its current or last pseudo-terminal (on Windows: the name of its
    // line). Throw std::out_of_range for an
    // unknown id.
    Instrument& instrument(int id);
    std::string interfacePath(int id) const;
    std::string ptyPath(int id) const;
    // True while the device is listed; false for an unknown id.
    bool isPlugged(int id) const;
    // True when every plugged instrument has taken what the host wrote to it, and each that
    // went off the bus is back on it, unless it is gone for good. A test waits for it where a
    // host would pause for a restart.
    bool restartsTaken() const;

    // platform::Platform. listInterfaces lists the plugged devices in plug order and returns
    // true. startDeviceNotifications keeps `sink` (a later call replaces it) and returns true;
    // from then on every plug, unplug and restart calls it once, in order, on a thread of the
    // bus, never on the caller of plug/unplug. Changes made while no sink is kept notify
    // nobody.
    bool listInterfaces(std::vector<platform::DeviceInterface>& out) override;
    // The plugged device whose pseudo-terminal (on Windows, line) is `openPath`, as
    // listInterfaces lists it (a derived bus's listing included); Absent for any other path.
    // Not the system's look-up, which knows nothing of the simulated devices.
    platform::InterfaceLookup describeInterface(const std::string& openPath,
                                                platform::DeviceInterface& out) override;
    bool startDeviceNotifications(platform::DeviceChangeSink sink) override;
#if defined(_WIN32)
    // Opens the line of a plugged device by its path (ptyPath); Gone for any other path.
    platform::PortOpening openPort(const std::string& path) override;
#endif

private:
    struct Device;
    Device& deviceLocked(int id) const;
    void plugInLocked(Device& device);
    void unplugLocked(Device& device);
    void notifyLocked(platform::DeviceChange change);
    void wakeWatcher();
    void watchRestarts();
    void deliverNotifications();

    mutable std::mutex mutex_;  // guards devices_; taken before notifyMutex_
    std::vector<std::unique_ptr<Device>> devices_;
    bool usbPacing_ = false;  // guarded by mutex_

    std::mutex notifyMutex_;
    std::condition_variable notifyChanged_;
    platform::DeviceChangeSink sink_;
    std::deque<platform::DeviceChange> undelivered_;  // the changes not delivered yet
    bool stopNotifier_ = false;
    std::thread notifier_;

    std::mutex watchMutex_;  // taken alone; drivers signal through it
    std::condition_variable watchChanged_;
    bool watchWoken_ = false;
    bool stopWatcher_ = false;
    std::thread watcher_;
};

}  // namespace quno::sim
