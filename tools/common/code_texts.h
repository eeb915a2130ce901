// The library's codes as both tools tell them: each status, burn outcome and load result with
// its name in the public header, the exit code `quno` ends with, and what it means in the
// library's own words (QUNOStatusText, QUNOLoadResultText), so that no tool words a code
// otherwise; where a burn that ends so leaves the instrument; the burn's stages by name.
//
// A burn outcome and a load result may share a number (-1 to -8): each has a table of its
// own. The statuses (QUNOStatusCode) are a third; a burn or a load on an open instrument can
// also end with one of them.
#pragma once

#include <cstdint>
#include <string>

#include "exit_code.h"
#include "quno_sdk.h"

namespace quno::tool {

struct StatusCodeText {
    QUNOStatus code;
    const char* name;     // "QUNO_STATUS_NO_DEVICE"
    const char* message;  // QUNOStatusText's
    ExitCode exit;
};

struct BurnOutcomeText {
    int32_t code;
    const char* name;     // "QUNO_BURN_MISMATCH"
    const char* message;  // QUNOStatusText's
    const char* state;    // where it leaves the instrument
    ExitCode exit;
};

struct LoadCodeText {
    int32_t code;
    const char* name;     // "QUNO_LOAD_SIZE_OUT_OF_BOUNDS"
    const char* message;  // QUNOLoadResultText's
    ExitCode exit;
    // The library no longer holds the image loaded before (a burn then gives "no image").
    bool dropsHeldImage;
};

// The row of `code`; for a code the header does not name, a row that says so (name "unknown
// status", "unknown burn outcome", "unknown load result"). A burn outcome or load result
// below -99 is a status and has the status's row.
StatusCodeText statusCodeText(QUNOStatus code);
BurnOutcomeText burnOutcomeText(int32_t code);
LoadCodeText loadCodeText(int32_t code);
// Whether the burn stopped between its first frame and the restart, so that the instrument
// may wait in its boot loader (also for a code the header does not name).
bool burnStoppedBeforeRestart(int32_t code);
// The message, with the code itself for one the header does not name.
std::string statusMessage(QUNOStatus code);
std::string burnOutcomeMessage(int32_t code);
std::string loadCodeMessage(int32_t code);

// "preparing", "writing", "verifying", "verified", "restarted", "outcome", as the header
// names the stages; "stage N" for another.
std::string burnStageName(int32_t stage);

}  // namespace quno::tool
