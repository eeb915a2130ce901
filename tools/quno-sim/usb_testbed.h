// A umockdev testbed holding instruments as USB devices: 04d8:000a, each in a socket of its
// own (location 1-1, 1-2, ...) with serial number QSIM0001, QSIM0002, ..., its interface and
// its ttyACM child, whose device node is a pseudo-terminal. Programs run under umockdev's
// preload with this process's UMOCKDEV_DIR see it through libudev and open its port.
//
// umockdev 0.17 aborts when the same device node is added twice, so only the first plug lets
// umockdev make the pseudo-terminal; a re-plug makes a fresh one and points the node at it.
#pragma once

#include <map>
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

    // Adds the device in socket `socket` (1, 2, ...) and serves `instrument` on its port;
    // with `announce`, sends the "add" uevents (a device present before the host starts needs
    // none).
    void plug(int socket, sim::Instrument& instrument, int comNumber, bool announce);

    // Announces "remove", takes the device out and hangs its port up, as an unplug does.
    void unplug(int socket);

    bool plugged(int socket) const;

private:
    struct Socket {
        std::unique_ptr<sim::PtyDriver> driver;
        int testbedMaster = -1;  // umockdev's own master of the first pseudo-terminal
        bool umockdevMadeNode = false;
        std::string ttySysPath, interfaceSysPath, deviceSysPath;
        std::string nodeName;
    };
    static std::string devicePaths(int socket, const Socket& state, int comNumber);
    Socket& socketState(int socket);

    struct GObjectHandle;
    std::unique_ptr<GObjectHandle> testbed_;  // declared first: goes last
    std::map<int, Socket> sockets_;
    std::string hubSysPath_;
};

}  // namespace quno::tools
