// The library's statuses, burn outcomes and load results, and the burn's stages, as the page
// is told them, from the tools' one table (tools/common/code_texts.h).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace quno::serve {

// {"code", "name" (as include/quno_sdk.h names it), "message" (the library's words)} for a
// status a call answered.
nlohmann::json statusAnswer(int32_t code);
// {"code", "name", "message", "state" (where it leaves the instrument)} for what
// QUNOInstrumentBurnBinFile answered: a burn outcome or a status.
nlohmann::json burnOutcome(int32_t code);
// {"code", "name", "message" (the library's words)} for a failing QUNOInstrumentLoadBinFile
// status.
nlohmann::json loadFailure(int32_t code);
// "preparing", "writing", "verifying", "verified", "restarted", "outcome".
std::string stageName(int32_t stage);

}  // namespace quno::serve
