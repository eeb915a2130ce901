// Finding the instrument among the present device interfaces and opening its port.
#pragma once

#include <cstdint>

namespace quno {

// Searches for the instrument in up to `attempts` passes (0 or less: returns 0 at once).
// Each pass lists the present interfaces, closes a port left open, and opens in turn every
// instrument interface whose COM number matches (`comNumber` -1 accepts any), until one
// passes identify: its port is then PortHandle and its interface path devicePath, and 1 is
// returned at once. A device that fails identify gets the rejection byte, 200 ms, a purge
// and is closed. Each failed pass ends with a 1000 ms pause. Returns 0 when nothing was
// found; PortHandle is then -1 unless no pass could list the interfaces.
int openInstrument(int32_t comNumber, int32_t attempts);

// 1 while the interface path in devicePath is among the present interfaces; 0 when no port
// is open, devicePath is empty, or the interfaces cannot be listed. Opens and sends nothing.
int isInstrumentPresent();

}  // namespace quno
