#pragma once

namespace quno::platform {

// The COM number of a tty: the decimal number that ends its kernel name (ttyACM12 gives 12);
// -1 when the name ends in no digit or the number does not fit 31 bits.
int comNumberOfKernelName(const char* name);

}  // namespace quno::platform
