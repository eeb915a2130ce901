/*
 * Builds the JSON objects for numeric results, each pairing the code as it came with a name and a
 * message looked up from it.
 */
#include "code_answers.h"

#include "code_texts.h"
#include "quno_sdk.h"

namespace quno::serve {

nlohmann::json statusAnswer(int32_t code) {
    const tool::StatusCodeText row = tool::statusCodeText(code);
    return {{"code", code}, {"name", row.name}, {"message", tool::statusMessage(code)}};
}

nlohmann::json burnOutcome(int32_t code) {
    const tool::BurnOutcomeText row = tool::burnOutcomeText(code);
    return {{"code", code},
            {"name", row.name},
            {"message", tool::burnOutcomeMessage(code)},
            {"state", row.state}};
}

// The name and the message come from two sources, the tools' table and the library, joined only by
// the code.
nlohmann::json loadFailure(int32_t code) {
    return {{"code", code},
            {"name", tool::loadCodeText(code).name},
            {"message", QUNOLoadResultText(code)}};
}

std::string stageName(int32_t stage) { return tool::burnStageName(stage); }

}  // namespace quno::serve
