#pragma once

#include <string>

#include "platform/platform.h"

namespace quno::platform {

// The device change a uevent stands for, from its action ("add", "remove", ...; null: none).
DeviceChange deviceChangeOfAction(const char* action);

// The COM number of a tty: the decimal number that ends its kernel name (ttyACM12 gives 12);
// -1 when the name ends in no digit or the number does not fit 31 bits.
int comNumberOfKernelName(const char* name);

// The kernel name of the tty whose device node is `node`: the path below /dev/, each '/' in
// it a '!' (as the kernel spells a node in a folder of /dev in the device's name). Empty for
// a path outside /dev/.
std::string ttyNameOfNode(const std::string& node);

}  // namespace quno::platform
