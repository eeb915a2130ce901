// The process-wide table of the ports this library has open, by interface path.
//
// A port is in it from the moment a search takes it to open the port for identify until the
// port is closed, whoever closes it: the hold goes with the port object, so every path that
// lets the last reference go (a take-down, a new search pass, a burn's restart, a rejected
// candidate, an instrument closed or destroyed) gives it back. A search passes over a port in
// the table before opening it, so no second opener of this process ever opens it or sends it
// anything, also where the system would hand out a second handle (serial ports under Wine,
// drivers without exclusive opens). The listing reads the table to tell a port in use here.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace quno {

// One entry of the table, given back when the hold is destroyed. Move-only.
class PortHold {
public:
    PortHold() = default;
    ~PortHold();
    PortHold(PortHold&& other) noexcept;
    PortHold& operator=(PortHold&& other) noexcept;
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;

    // Takes `interfacePath` into the table; an empty hold when it is there already (or the
    // path is empty). Checking and taking are one step, so two searches never both win.
    static PortHold take(const std::string& interfacePath);

    bool held() const { return !path_.empty(); }

private:
    void release();
    std::string path_;
};

// True while `interfacePath` is in the table.
bool isPortHeldHere(const std::string& interfacePath);

// `port` as the shared port the port slot keeps, holding `hold` until the port itself is
// destroyed: the entry goes only after the descriptor has closed, once the last transfer
// that still holds the port has let go.
std::shared_ptr<platform::SerialPort> keepingHold(std::unique_ptr<platform::SerialPort> port,
                                                  PortHold hold);

}  // namespace quno
