// Opening and closing an instrument as an object of its own: what QUNOOpenInstrument and
// QUNOCloseInstrument do, with the open's search cancellable from another thread.
#pragma once

#include <cstdint>

#include "link/discovery.h"
#include "quno_sdk.h"

namespace quno {

// QUNOOpenInstrument's body: opens the attached instrument that every selector given matches,
// searching up to `milliseconds`. Gives up (null) once `cancel` (may be null) is cancelled or
// cancelInstrumentOpens() is called, before its next candidate; a candidate being identified
// is finished first (under a second). `outcome`, when given, tells why nothing was opened
// (or Opened).
QUNOInstrument* openInstrumentCancellable(const char* port, const char* serial,
                                          const char* location, uint32_t milliseconds,
                                          SearchCancel* cancel, SearchOutcome* outcome = nullptr);

// QUNOOpenInstrumentByCom's body: opens the attached instrument whose COM number is `com`
// (not negative), as openInstrumentCancellable does; `*out` is it or null; the status says why
// none was opened.
QUNOStatus openByComNumber(int32_t com, uint32_t milliseconds, QUNOInstrument** out);

// Makes every openInstrumentCancellable in progress, on any thread, give up and return null;
// an open begun afterwards is not affected.
void cancelInstrumentOpens();

// QUNOCloseInstrument's body. Refuses the calls on `handle` that begin from now on, waits for
// those in flight on other threads, stops the watch (never by force) and frees the handle.
// From the watch's own report it returns at once: the watch frees the handle once the report
// has returned. A watch inside the host's report on another thread for longer than the stop
// waits frees it likewise, once the report returns; its port is closed at once.
void closeInstrument(QUNOInstrument* handle);

}  // namespace quno
