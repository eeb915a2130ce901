// Serves a simulated Instrument on a line inside the process, for systems without
// pseudo-terminals: the host end is a platform::SerialPort that open() hands out, and a
// serving thread of the line's own carries bytes between it and the engine, sending the
// answers at their due time, as the pty driver does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "sim/instrument.h"

namespace quno::sim {

class InProcessLine {
public:
    // Called on the serving thread, once, right after the line was hung up (by hangUp() or
    // because the instrument went off the bus). Must not block.
    using HungUpListener = std::function<void()>;

    // Serves `instrument` on a new line named `devicePath` (what open() answers to).
    InProcessLine(Instrument& instrument, std::string devicePath, HungUpListener onHungUp = {});
    ~InProcessLine();

    InProcessLine(const InProcessLine&) = delete;
    InProcessLine& operator=(const InProcessLine&) = delete;

    const std::string& devicePath() const { return devicePath_; }
    // Bytes the host wrote that the instrument has not taken yet.
    int instrumentInputQueued() const;

    // The host end, for exclusive use: null while another host end is open or after the
    // hang-up. The port may outlive the line; it then reads and writes nothing.
    std::unique_ptr<platform::SerialPort> open();

    // Drops off the bus as an unplug does: the host's reads and writes give 0 from now on,
    // and bytes not yet delivered are lost. Returns once that is so.
    void hangUp();

    struct Shared;

private:
    void serve();

    Instrument& instrument_;
    std::string devicePath_;
    HungUpListener onHungUp_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace quno::sim
