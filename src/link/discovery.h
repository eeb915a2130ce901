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
// until one passes identify: its port is then state().port and its interface path devicePath,
// and 1 is returned at once. A candidate is identified on its own port, purged first, before
// it becomes state().port, so no exchange sees it until it has passed. A device that fails
// identify gets the rejection byte, 200 ms, a purge and is closed. Each failed pass ends with
// a 1000 ms pause (LibraryState's searchWakeEvent wakes it): a device arrival during the
// pause lists the interfaces again and tries at once the instrument interfaces that have not
// heard identify in this pass and pause, so a device plugged in meanwhile is found without
// waiting the pause out, while a device already identified and rejected hears identify again
// only in the next pass. Such tries within a pause are no extra attempts. Returns 0 when
// nothing was found; state().port is then empty unless no pass could list the interfaces.
int openInstrument(int32_t comNumber, int32_t attempts);

// As openInstrument, for a caller that must be able to give up quickly (the monitor, which
// QUNOFree waits for): `abandon` is asked before each candidate is opened and whenever the
// pause is woken; once it answers true nothing more is opened, the pause ends and no further
// pass starts. A candidate that is being identified when it turns true is finished first,
// so giving up takes at most one identify and rejection (about 700 ms).
int openInstrument(int32_t comNumber, int32_t attempts, const std::function<bool()>& abandon);

// 1 while the interface path in devicePath is among the present interfaces; 0 when no port
// is open, devicePath is empty, or the interfaces cannot be listed. Opens and sends nothing.
int isInstrumentPresent();

}  // namespace quno
