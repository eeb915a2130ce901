// Serves a simulated Instrument on the master side of a pseudo-terminal, in a thread of its
// own: bytes the host writes to the slave reach the engine, and its answers are written back
// at their due time.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "sim/instrument.h"

namespace quno::sim {

class PtyDriver {
public:
    // Called on the serving thread, once, right after the pseudo-terminal was hung up (by
    // hangUp() or because the instrument went off the bus). Must not block.
    using HungUpListener = std::function<void()>;

    // Creates a new pseudo-terminal (raw mode) and serves `instrument` on it.
    explicit PtyDriver(Instrument& instrument, HungUpListener onHungUp = {});
    // Serves `instrument` on an existing master descriptor, which the driver then owns.
    PtyDriver(Instrument& instrument, int masterFd);
    ~PtyDriver();

    PtyDriver(const PtyDriver&) = delete;
    PtyDriver& operator=(const PtyDriver&) = delete;

    // The slave's path (/dev/pts/N) for a pseudo-terminal the driver made; empty otherwise.
    const std::string& devicePath() const { return devicePath_; }

    // Drops off the bus as an unplug does: the host's reads and writes fail from now on.
    void hangUp();
    bool hungUp() const { return hungUp_.load(); }

    // Stops serving; the pseudo-terminal stays as it is until destruction.
    void stop();

    // Bytes waiting in the host side's input queue, not yet read by anyone; -1 when the
    // driver holds no descriptor of the host side (an adopted master).
    int hostInputQueued() const;
    // Bytes the host wrote that the instrument has not taken yet (0 once hung up).
    int instrumentInputQueued() const;

    // How long the host must be quiet before unclaimed bytes count as one raw command.
    static constexpr std::chrono::milliseconds kIdleFlush{3};

private:
    void startServing();
    void wake();
    void serve();
    void hangUpLocked();

    Instrument& instrument_;
    HungUpListener onHungUp_;
    int master_ = -1;
    int slaveHold_ = -1;  // keeps the pty from reading as hung up while the host is closed
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string devicePath_;
    std::atomic<bool> hangUpRequested_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quno::sim
