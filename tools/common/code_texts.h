// The firmware exports' codes in words, once for both tools: each burn outcome and load code
// with its name in the public header, what it means, and the exit code `quno` ends with; the
// burn's stages by name.
#pragma once

#include <cstdint>
#include <string>

#include "exit_code.h"

namespace quno::tool {

struct BurnOutcomeText {
    int32_t code;
    const char* name;     // "QUNO_BURN_MISMATCH"
    const char* message;  // what happened
    const char* state;    // where it leaves the instrument
    ExitCode exit;
};

struct LoadCodeText {
    int32_t code;
    const char* name;  // "QUNO_LOAD_SIZE_OUT_OF_BOUNDS"
    const char* message;
    ExitCode exit;
    // The library no longer holds the image loaded before (a burn then gives "no image").
    bool dropsHeldImage;
};

// The row of `code`; for a code the header does not name, a row that says so ("unknown burn
// outcome", with exit BurnFailed; "unknown load result", with exit ImageRejected).
BurnOutcomeText burnOutcomeText(int32_t code);
LoadCodeText loadCodeText(int32_t code);
// Whether the burn stopped between its first frame and the restart, so that the instrument
// may wait in its boot loader (also for a code the header does not name).
bool burnStoppedBeforeRestart(int32_t code);
// The message, with the code itself for one the header does not name.
std::string burnOutcomeMessage(int32_t code);
std::string loadCodeMessage(int32_t code);

// "preparing", "writing", "verifying", "verified", "restarted", "outcome", as the header
// names the stages; "stage N" for another.
std::string burnStageName(int32_t stage);

}  // namespace quno::tool
