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
#include <functional>
#include <string>
#include <vector>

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

// A step that an InterruptShield keeps from being cut, as its lines name it.
struct ShieldedStep {
    std::string name;     // "the burn"; empty: no line is printed
    bool plural = false;  // "the burns": "they", "were"
    // Prints the first interrupt's note (which ends with a newline) in place of a plain line,
    // for output that redraws itself over the lines above it; empty: a plain line.
    std::function<void(const std::string& note)> showNote;
    // What each part of the step is doing now, one line each, added to what a second
    // interrupt's immediate end says; empty: nothing added.
    std::function<std::vector<std::string>()> standing;
};
// Both run on the thread that takes the stop signals, under this file's lock: they may not
// call into it, and touch only what is safe from another thread.

// Keeps interrupts from ending the tool while it lives; the step is named in the line
// printed (on a terminal) when the first interrupt arrives, and in the line of an immediate
// end at the second.
class InterruptShield {
public:
    explicit InterruptShield(const std::string& step = "");
    explicit InterruptShield(ShieldedStep step);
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
