// InstrumentIdentity: what tells one attached instrument from another.
#pragma once

#include <string>

namespace quno {

struct InstrumentIdentity {
    std::string port;           // what the port is opened by: /dev/ttyACM0, an interface path
    std::string interfacePath;  // the device's own path, byte for byte
    std::string serialNumber;   // the USB serial number; empty when the device has none
    std::string location;       // the place on the bus: "1-2.3", a location path; may be empty
    int comNumber = -1;         // -1 when the interface has none

    bool empty() const { return interfacePath.empty(); }
};

}  // namespace quno
