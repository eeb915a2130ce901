// The steps of a firmware burn that `quno firmware burn` and its --all form share.
#pragma once

#include <cstdint>
#include <string>

#include "burn_plan.h"
#include "code_texts.h"
#include "context.h"
#include "exit_codes.h"
#include "json.h"
#include "quno_sdk.h"

namespace quno::cli {

using tool::BurnPlan;
using tool::planBurn;
using tool::procedureName;
using tool::upperPartAddress;
using tool::upperPartRoom;

struct LoadedImage {
    uint32_t size = 0;
    int32_t version1 = 0;
    int32_t version2 = 0;
    bool connected = false;  // an instrument told its firmware: the plan below is its own
    uint8_t instrumentFirmware = 0;
    uint8_t instrumentFirmware2 = 0;
    BurnPlan plan;
};

// What the burn's result code means, where it leaves the instrument, and quno's exit code
// (tools/common/code_texts.h).
inline std::string burnFailure(int32_t code) { return tool::burnOutcomeMessage(code); }
inline std::string stateAfterBurn(int32_t code) { return tool::burnOutcomeText(code).state; }
inline ExitCode burnExitCode(int32_t code) { return tool::burnOutcomeText(code).exit; }

// What the file alone tells, before any instrument is asked; throws CommandError when it is
// no image an instrument takes.
LoadedImage examineImageFile(const std::string& file);
// Reads the open instrument's version byte 14 (which decides the size rules), then loads the
// file into it; throws CommandError when the instrument refuses it.
void loadImage(QUNOInstrument* instrument, const std::string& file, LoadedImage& image);

std::string versionText(int major, int minor);
Json imageJson(const std::string& file, const LoadedImage& image);
std::string tailWarning(const LoadedImage& image);
std::string region3Text(const LoadedImage& image);

// quno firmware burn --all FILE: every attached instrument, in parallel.
void runBurnAll(const Context& context, const std::string& file);

}  // namespace quno::cli
