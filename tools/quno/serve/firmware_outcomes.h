// Names and explanations of the firmware exports' result codes, and the burn's stages, for
// the page to show.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace quno::serve {

// {"code", "name" (as include/quno_sdk.h names it), "message"} for a QUNOBurnBinFile outcome.
nlohmann::json burnOutcome(int32_t code);
// The same for a failing QUNOLoadBinFile result.
nlohmann::json loadFailure(int32_t code);
// "preparing", "writing", "verifying", "verified", "restarting", "outcome".
std::string stageName(int32_t stage);

}  // namespace quno::serve
