// What the tool needs to know about its terminal, and how it takes Ctrl-C.
//
// Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal, a dropped session) end the tool at
// once with exit code 128 + the signal (130, 143, 129) and one line naming what was running,
// as long as nothing is under way that must not be cut: waiting for the instrument, reading,
// or a prompt changes nothing on it. While an InterruptShield lives (a write, an erase, a
// burn) they only set a flag; the command finishes that step, then reports what state the
// instrument is in and ends with the same code. A second signal during a named step ends the
// tool at once, leaving the step unfinished.
#pragma once

#include <cstdint>
#include <string>

namespace quno::cli {

// True when standard error (input) is a terminal: only then are progress bars drawn
// (confirmations asked).
bool stderrIsTerminal();
bool stdinIsTerminal();

// The width of the terminal on standard error: COLUMNS when set, else the terminal's own,
// else 80.
int terminalColumns();
// Whether the terminal can redraw a line in place (not TERM=dumb).
bool terminalRedraws();

// Standard input and output carry bytes unchanged (no newline translation).
void useBinaryStandardStreams();

// Takes the stop signals from now on (on the thread of stop_signals.h, which main set up
// first); `json` adds the JSON error object to an immediate end.
void catchInterrupts(bool json);

// What an immediate end says after "interrupted": "while waiting for the instrument; ...".
void setInterruptActivity(const std::string& activity);

// Keeps interrupts from ending the tool while it lives; `step` ("the burn") is named in the
// line printed (on a terminal) when the first interrupt arrives; none for an empty `step`.
class InterruptShield {
public:
    explicit InterruptShield(const std::string& step = "");
    ~InterruptShield();
    InterruptShield(const InterruptShield&) = delete;
    InterruptShield& operator=(const InterruptShield&) = delete;
};

// An interrupt arrived under a shield.
bool interrupted();
// The exit code for it: 128 + the signal that came (130 when none came).
int interruptExitCode();
// Forgets it (a command for which Ctrl-C is the normal end: read --watch).
void acknowledgeInterrupt();

// Sleeps `ms` milliseconds, returning early when interrupted.
void sleepUnlessInterrupted(uint32_t ms);

}  // namespace quno::cli
