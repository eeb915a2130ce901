// The steps of a firmware burn that `quno firmware info`, `quno firmware burn` and its --all
// form share: the image file looked at, loaded into an instrument, and what its burn there
// does, as the library plans it (QUNOInstrumentGetBurnPlan).
#pragma once

#include <cstdint>
#include <string>

#include "code_texts.h"
#include "context.h"
#include "exit_codes.h"
#include "json.h"
#include "quno_sdk.h"

namespace quno::cli {

struct LoadedImage {
    uint32_t size = 0;
    int32_t version1 = 0;
    int32_t version2 = 0;
    bool connected = false;  // loaded into an instrument: the plan below is its own
    uint8_t instrumentFirmware = 0;
    uint8_t instrumentFirmware2 = 0;
    QUNOBurnPlan plan{};  // with `connected`

    bool largeImage() const { return connected && plan.procedure == QUNO_PROCEDURE_LARGE_IMAGE; }
    // Past the boot loader's part: a large image on an instrument that takes one.
    bool overLowerPart() const { return size > QUNO_LARGE_IMAGE_THRESHOLD; }
};

// What the burn's result code means, where it leaves the instrument, and quno's exit code
// (tools/common/code_texts.h).
inline std::string burnFailure(int32_t code) { return tool::burnOutcomeMessage(code); }
inline std::string stateAfterBurn(int32_t code) { return tool::burnOutcomeText(code).state; }
inline ExitCode burnExitCode(int32_t code) { return tool::burnOutcomeText(code).exit; }

// What the file alone tells, before any instrument is asked; throws CommandError when it is
// no image an instrument takes.
LoadedImage examineImageFile(const std::string& file);
// Loads the file into the open instrument, whose firmware version (as it identified when it
// was opened) decides the size rules, and takes the library's plan of its burn; throws
// CommandError when the instrument refuses it.
void loadImage(QUNOInstrument* instrument, const std::string& file, LoadedImage& image);

std::string versionText(int major, int minor);
// "boot loader" or "large image", as the plan's procedure is named in text and JSON alike.
const char* procedureName(const LoadedImage& image);
Json imageJson(const std::string& file, const LoadedImage& image);
std::string tailWarning(const LoadedImage& image);
std::string region3Text(const LoadedImage& image);

// quno firmware burn --all FILE: every attached instrument, in parallel.
void runBurnAll(const Context& context, const std::string& file);

}  // namespace quno::cli
