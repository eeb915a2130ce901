// Ctrl-C, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break and the console's close), taken
// on one thread of the tool's own.
//
// A handler installed with signal() runs on whichever thread the system picks, at whatever
// point that thread is in; under a sanitizer's runtime, only at that thread's next intercepted
// call, which a thread asleep in a plain futex (std::future::get) does not make until its wait
// ends. So the signals are blocked in every thread from the start and one thread waits for
// them (sigwait), then runs the tool's action as ordinary code: it may lock, print and end
// the process. On Windows the system already calls a console control handler on a thread of
// its own.
#pragma once

namespace quno::tools {

// What a stop signal does, called on the signal thread with its number (SIGINT, SIGTERM,
// SIGHUP; a console's close counts as SIGTERM on Windows).
using StopAction = void (*)(int signal);

// Blocks the stop signals in the calling thread, and so in every thread started from it from
// now on, and starts the thread that takes them. Call it first in main, before any thread
// exists. Until an action is set, a stop signal ends the process as if nothing took it.
void holdStopSignals();

// Makes `action` what a stop signal does from now on, in place of the one before (lock-free:
// it may be called at any time, from any thread). Calls holdStopSignals() if main did not.
void onStopSignal(StopAction action);

// In a child after fork(), before exec: the stop signals unblocked, as a program expects.
void releaseStopSignalsInChild();

}  // namespace quno::tools
