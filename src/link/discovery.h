// Finding the instrument among the present device interfaces and opening its port.
#pragma once

#include <cstdint>
#include <functional>

namespace quno {

// The COM number that accepts any instrument.
constexpr int32_t kAnyComNumber = -1;

// Searches for the instrument in up to `attempts` passes (0 or less: returns 0 at once).
// Each pass lists the present interfaces, closes a port left open, and opens in turn every
// instrument interface whose COM number matches (`comNumber` kAnyComNumber accepts any),
// until one passes identify: its port is then PortHandle and its interface path devicePath,
// and 1 is returned at once. A candidate is identified on its own port, purged first, before
// it becomes PortHandle, so no exchange sees it until it has passed. A device that fails
// identify gets the rejection byte, 200 ms, a purge and is closed. Each failed pass ends with
// a 1000 ms pause. Returns 0 when nothing was found; PortHandle is then -1 unless no pass
// could list the interfaces.
int openInstrument(int32_t comNumber, int32_t attempts);

// As openInstrument, for a caller that must be able to give up quickly (the monitor, which
// QUNOFree waits for): `abandon` is asked before each candidate is opened; once it answers
// true the pass opens nothing more and ends as a failed pass (with its pause), and no further
// pass starts. A candidate that is being identified when it turns true is finished first,
// so giving up takes at most one identify and rejection (about 700 ms) plus the pause.
int openInstrument(int32_t comNumber, int32_t attempts, const std::function<bool()>& abandon);

// 1 while the interface path in devicePath is among the present interfaces; 0 when no port
// is open, devicePath is empty, or the interfaces cannot be listed. Opens and sends nothing.
int isInstrumentPresent();

}  // namespace quno
