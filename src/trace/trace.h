// The trace: with QUNO_TRACE set to a path ("-" for standard error) when the library loads,
// every transfer, port open and close, purge, time-out change, pause and device change is
// written as one JSON object a line. Writing happens on a thread of its own: an exchange
// never waits for the file, and a file that fails stops the trace, never the exchange.
#pragma once

#include <cstdint>
#include <string>

namespace quno::trace {

// Starts tracing to `path` ("-": standard error), ending a trace already running. Ports
// opened from now on are traced. False, with one line on standard error, when the file
// cannot be opened; the library then goes on untraced.
bool start(const std::string& path);

// Ends the trace: what was queued is written (for up to a bounded time) and the file closed.
// Ports opened while it ran are untraced from then on.
void stop();

// Waits until every event queued so far is in the file (or the file has failed). For tools
// and tests that read the file back while the library runs.
void flush();

// Starts a trace when QUNO_TRACE is set and not empty. Returns whether one was started.
bool startFromEnvironment();

// Events the trace had to leave out so far because its writer fell behind (bounded queue).
uint64_t droppedEvents();

}  // namespace quno::trace
